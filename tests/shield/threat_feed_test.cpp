// The threat feed: which entries the lists take, what a missing or empty member does, the
// limits, and the digest set.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hub/core/json.h"
#include "hub/shield/threat_feed.h"

namespace {

using namespace hub::shield;

// Drives apply_threat_feed with JSON text parsed by the core parser and checks the three lists it
// keeps in FeedLists: tool names, domains and SHA-256 digests, whose vector and hash_set must
// agree. apply_json passes a null root when parsing fails, quoted_list builds string arrays, and
// filled starts each list with one entry so that kept versus emptied shows up in the sizes. Later
// tests check the list limits, parse_digest and digest_hex, then DigestSet against a std::set
// reference, using digests built from a seeded generator. kHashB is in upper case so the tests can
// check case folding.
const std::string kHashA = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
const std::string kHashB = "131F95C51CC819465FA1797F6CCACF9D494AAAFF46FA3EAC73AE63FFBDFD8267";

FeedChange apply_json(const std::string& json, FeedLists& lists) {
    const auto doc = hub::core::json_parse_document(json);
    // A parse failure reaches apply_threat_feed as a null root instead of being handled here.
    return apply_threat_feed(doc ? &doc->root() : nullptr, lists);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    // The opening bracket makes out longer than 1 after the first item, which is what starts the
    // commas. Items go in without escaping.
    for (const std::string& item : items) out += (out.size() > 1 ? ",\"" : "\"") + item + "\"";
    return out + "]";
}

FeedLists filled() {
    FeedLists lists;
    lists.tools = {"old.exe"};
    lists.domains = {"old.example"};
    (void)add_threat_digest(lists, *parse_digest(kHashA));
    return lists;
}

TEST(ThreatFeed, EntriesTakenAndSkipped) {
    FeedLists lists = filled();
    // Each list mixes the entries it accepts with rejects: non-strings, empty strings, paths,
    // wildcards, URLs, ports, bad labels, a hash of the wrong length, a non-hex hash, padded
    // hashes and repeats.
    const std::string feed = R"({"blocked_rmm_exes":["anydesk.exe","explorer.exe","EXPLORER.EXE","svchost.exe",)"
                             R"("TovixCloud.exe","TOVIXCLOUD.EXE","C:\\Tools\\evil.exe","..\\evil.exe","evil","ev?l.exe",".exe",)"
                             R"("Runtimebroker.exe","R\u00e9mote.exe","",7,null,"SupRemo.EXE"],)"
                             R"("scam_domains":["Evil-Bank.Example","tovix.example","login.TOVIX.example","*","*.evil.example",)"
                             R"("chrome://x","a","x.example/p","https://x.example","x.example:8080","-x.example","x-.example",)"
                             R"("a..example",".example","example.","1.2.3.4","xn--80ak6aa92e.example","under_score.example",)"
                             R"("",false,"ok.example"],)"
                             R"("malware_sha256":[")" + kHashB + R"(",")" + kHashA.substr(1) + R"(",")" + kHashA + R"(0",)"
                             R"(")" + std::string(63, 'a') + R"(g","  )" + kHashA.substr(2) + R"(",")" + kHashB + R"(",)"
                             R"(")" + kHashA + R"("]})";
    const FeedChange change = apply_json(feed, lists);
    // All three members are arrays here, so all three are reported as changed.
    EXPECT_TRUE(change.tools && change.domains && change.hashes);

    // Windows' own programs and paths never; the hub's names only in the two exact spellings.
    EXPECT_EQ(lists.tools, (std::vector<std::string>{"anydesk.exe", "TOVIXCLOUD.EXE", "SupRemo.EXE"}));
    // Host names only, in lower case; nothing that holds the hub's own domain.
    EXPECT_EQ(lists.domains, (std::vector<std::string>{"evil-bank.example", "1.2.3.4", "xn--80ak6aa92e.example", "ok.example"}));
    // 64 hexadecimal characters only; each digest once, in feed order.
    ASSERT_EQ(lists.hashes.size(), 2u);
    // kHashA was already held, yet it now comes after kHashB. The lists are rebuilt in feed order,
    // not appended to, which is also why old.exe and old.example are gone. Hex comes out in lower
    // case.
    EXPECT_EQ(digest_hex(lists.hashes[0]), "131f95c51cc819465fa1797f6ccacf9d494aaaff46fa3eac73ae63ffbdfd8267");
    EXPECT_EQ(digest_hex(lists.hashes[1]), kHashA);
    EXPECT_TRUE(has_threat_digest(lists, *parse_digest(kHashA)));
    EXPECT_EQ(lists.hash_set.size(), 2u);

    // Applying the same feed again leaves the tool list as it was, so nothing is flagged.
    EXPECT_FALSE(apply_json(feed, lists).tools) << "the same feed again changes nothing";
}

TEST(ThreatFeed, MissingMembersKeepAndEmptyArraysEmpty) {
    struct Case {
        const char* feed;
        bool tools_kept, domains_kept, hashes_kept;
    };
    // A member that is missing or is not an array keeps its old list, and an empty array clears
    // it. A top-level array is not an object, so it keeps all three lists.
    const Case cases[] = {
        {R"({})", true, true, true},
        {R"({"blocked_rmm_exes":"anydesk.exe","scam_domains":{"a":"b.example"},"malware_sha256":null})", true, true, true},
        {R"({"blocked_rmm_exes":[]})", false, true, true},
        {R"({"scam_domains":[]})", true, false, true},
        {R"({"malware_sha256":[]})", true, true, false},
        {R"({"blocked_rmm_exes":[],"scam_domains":[],"malware_sha256":[]})", false, false, false},
        {R"(["blocked_rmm_exes",[]])", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        FeedLists lists = filled();
        (void)apply_json(c.feed, lists);
        EXPECT_EQ(lists.tools.size(), c.tools_kept ? 1u : 0u);
        EXPECT_EQ(lists.domains.size(), c.domains_kept ? 1u : 0u);
        EXPECT_EQ(lists.hashes.size(), c.hashes_kept ? 1u : 0u);
        // hash_set has to shrink and grow along with hashes.
        EXPECT_EQ(lists.hash_set.size(), lists.hashes.size());
    }
}

TEST(ThreatFeed, ListsStopAtTheirLimitsAndSkipOverlongEntries) {
    std::vector<std::string> tools, domains, hashes;
    // 60 + 4 = 64 characters is over the limit, so the first tool kept is tool0 and the 64-tool
    // limit ends at tool63.
    tools.push_back(std::string(60, 't') + ".exe");  // 64 characters: skipped, not cut
    for (int i = 0; i < 100; ++i) tools.push_back("tool" + std::to_string(i) + ".exe");
    domains.push_back(std::string(120, 'd') + ".example");  // 128 bytes: skipped
    // 63 + 1 + 55 + 8 = 127 bytes, and no label is longer than 63, so this one is kept. The next
    // line's 64-character label is not.
    domains.push_back(std::string(63, 'd') + "." + std::string(55, 'e') + ".example");  // 127
    domains.push_back(std::string(64, 'd') + ".example");  // a label of 64
    for (int i = 0; i < 200; ++i) domains.push_back("d" + std::to_string(i) + ".example");
    for (int i = 0; i < 300; ++i) {
        char hex[65];
        // Each digest is i + 1 written as 64 zero-padded hex digits, so all 300 are distinct.
        std::snprintf(hex, sizeof hex, "%064x", i + 1);
        hashes.push_back(hex);
    }
    FeedLists lists;
    (void)apply_json("{\"blocked_rmm_exes\":" + quoted_list(tools) + ",\"scam_domains\":" + quoted_list(domains) +
                         ",\"malware_sha256\":" + quoted_list(hashes) + "}",
                     lists);
    ASSERT_EQ(lists.tools.size(), 64u);
    EXPECT_EQ(lists.tools.front(), "tool0.exe");
    EXPECT_EQ(lists.tools.back(), "tool63.exe");
    // The 127-byte domain plus d0 to d94 makes 96.
    ASSERT_EQ(lists.domains.size(), 96u);
    EXPECT_EQ(lists.domains.front().size(), 127u);
    EXPECT_EQ(lists.domains.back(), "d94.example");
    ASSERT_EQ(lists.hashes.size(), 180u);
    EXPECT_EQ(digest_hex(lists.hashes.back()), hashes[179]);

    // Room for the scanner's two built-in digests beside a full feed, and no more.
    EXPECT_TRUE(add_threat_digest(lists, *parse_digest(kHashA)));
    EXPECT_TRUE(add_threat_digest(lists, *parse_digest(kHashB)));
    EXPECT_FALSE(add_threat_digest(lists, *parse_digest(std::string(64, 'f'))));
    EXPECT_EQ(lists.hashes.size(), 182u);
}

TEST(ThreatFeed, Digests) {
    // Upper-case and lower-case hex parse to equal digests. Wrong lengths, non-hex characters, a
    // trailing space, a high byte and an empty string are all refused.
    EXPECT_TRUE(parse_digest(kHashA));
    EXPECT_EQ(parse_digest(kHashB), parse_digest("131f95c51cc819465fa1797f6ccacf9d494aaaff46fa3eac73ae63ffbdfd8267"));
    for (const std::string& bad : {kHashA.substr(1), kHashA + "0", std::string(63, '0') + "g", std::string(63, '0') + " ",
                                   std::string(63, '0') + "\xB0", std::string()}) {
        EXPECT_FALSE(parse_digest(bad)) << bad;
    }
    EXPECT_EQ(digest_hex(*parse_digest(kHashB)), "131f95c51cc819465fa1797f6ccacf9d494aaaff46fa3eac73ae63ffbdfd8267");
}

// Fills the 32 bytes from four 64-bit outputs, low byte first, then overwrites the last byte. The
// same seed and last byte always give the same digest.
Digest digest_of(std::uint64_t seed, std::uint8_t last = 0) {
    Digest d{};
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < 32; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8; ++k) d[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    d[31] = last;
    return d;
}

TEST(DigestSet, HoldsExactlyWhatWasInserted) {
    DigestSet set(5000);
    std::set<Digest> reference;
    for (std::uint64_t i = 0; i < 6000; ++i) {
        // Many digests alike but for their last byte, and some repeats.
        const Digest d = i % 3 == 0 ? digest_of(i / 300, static_cast<std::uint8_t>(i)) : digest_of(i % 4000 + 100'000);
        const bool fits = reference.size() < 5000 || reference.count(d);
        const bool added = set.insert(d);
        // The reference is only added to when the item fits, because && short-circuits. Both sets
        // therefore stop at 5000, and duplicates are refused even when there is room.
        EXPECT_EQ(added, fits && reference.insert(d).second);
    }
    EXPECT_EQ(set.size(), reference.size());
    for (std::uint64_t i = 0; i < 6000; ++i) {
        const Digest d = i % 3 == 0 ? digest_of(i / 300, static_cast<std::uint8_t>(i)) : digest_of(i % 4000 + 100'000);
        EXPECT_EQ(set.contains(d), reference.count(d) == 1);
        // Seeds of 1,000,000 or more are never used for inserts.
        EXPECT_FALSE(set.contains(digest_of(i + 1'000'000)));
    }
    EXPECT_FALSE(set.contains(Digest{}));

    // The all-zero digest is a digest like any other.
    DigestSet small(2);
    EXPECT_TRUE(small.insert(Digest{}));
    EXPECT_FALSE(small.insert(Digest{}));
    EXPECT_TRUE(small.contains(Digest{}));
    EXPECT_TRUE(small.insert(digest_of(1)));
    EXPECT_FALSE(small.insert(digest_of(2))) << "full";
    small.clear();
    EXPECT_EQ(small.size(), 0u);
    EXPECT_FALSE(small.contains(Digest{}));
    EXPECT_FALSE(small.contains(digest_of(1)));
    EXPECT_TRUE(small.insert(digest_of(2)));

    // A capacity of 0 refuses every insert.
    DigestSet none(0);
    EXPECT_FALSE(none.insert(digest_of(1)));
    EXPECT_FALSE(none.contains(digest_of(1)));
}

TEST(DigestSet, LoadKeepsFeedOrderUpToTheLimit) {
    std::vector<std::string> hashes;
    for (std::uint64_t i = 0; i < 40; ++i) hashes.push_back(digest_hex(digest_of(i)));
    // The repeat and the non-digest are skipped, so the added digests stay digest_of(0),
    // digest_of(1) and so on, in order.
    hashes.insert(hashes.begin() + 3, hashes[1]);       // a repeat
    hashes.insert(hashes.begin() + 5, "not a digest");  // skipped
    const auto doc = hub::core::json_parse_document("[" + quoted_list(hashes).substr(1) + ",7]");
    ASSERT_TRUE(doc);
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{25}, std::size_t{100}}) {
        DigestSet set(25);
        std::vector<Digest> added;
        const std::size_t n = load_digests(&doc->root(), set, limit, &added);
        // The count is the smaller of the limit and the set's capacity of 25.
        const std::size_t expected = std::min<std::size_t>(limit, 25);
        EXPECT_EQ(n, expected) << limit;
        ASSERT_EQ(added.size(), expected);
        for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i], digest_of(i)) << limit << " at " << i;
    }
    DigestSet set(10);
    // A null root loads nothing.
    EXPECT_EQ(load_digests(nullptr, set), 0u);
}

}  // namespace
