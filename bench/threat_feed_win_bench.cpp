// The threat feed under Wine: 1,000,000 digests (about 67 MB of JSON, past the service answer cap,
// so built in memory) parsed, checked and inserted into a digest set of that capacity (goal: under
// 1 s, at most 1.3x our parse alone of the same bytes), then lookups at 1,000 and 1,000,000
// entries (goal: within 2x) beside std::unordered_set holding the same digests. Best of 3.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "hub/core/json.h"
#include "hub/shield/threat_feed.h"

namespace {

using hub::shield::Digest;
using hub::shield::DigestSet;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFeedDigests = 1'000'000;

// Builds a repeatable 32-byte digest from n: the start value is n*4 plus a fixed step, and each of
// the four 8-byte words adds the step again, then mixes the result with xor-shifts and two
// multiplies before copying it into place. The same n always gives the same digest, so the feed,
// both sets and the lookups agree without storing the list.
Digest digest_of(std::uint64_t n) {
    Digest d;
    std::uint64_t x = n * 4 + 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < 32; i += 8) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(d.data() + i, &z, 8);
    }
    return d;
}

// Uses the first sizeof(size_t) bytes of the digest as the hash, which is enough here because
// every byte of digest_of's output has already been mixed.
struct DigestHash {
    std::size_t operator()(const Digest& d) const {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double best_of_3(F f) {
    // Starts from a billion seconds so the first real run always replaces it, and the minimum of
    // the three runs is returned.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds(Clock::now() - start));
    }
    return best;
}

// Nanoseconds per lookup of the same 1,000 digests (half present) asked again and again.
template <typename Set>
double lookup_ns(const Set& set, std::size_t entries) {
    std::vector<Digest> asked;
    // Odd i asks for digest_of(i * entries / 1000), which is always below entries and so was
    // inserted; for example, i = 3 gives 3 at 1,000 entries and 3000 at 1,000,000. Even i asks for
    // kFeedDigests + i, above every inserted index, so it is never found.
    for (std::size_t i = 0; i < 1000; ++i) asked.push_back(digest_of(i % 2 ? (i * entries / 1000) : kFeedDigests + i));
    // Every lookup's result is added into found, which is read after the timing.
    std::size_t found = 0;
    const double s = best_of_3([&] {
        for (int round = 0; round < 2000; ++round) {
            for (const Digest& d : asked) found += set.contains(d) ? 1 : 0;
        }
    });
    if (found == 0) std::printf("(no digest found)\n");
    // One run is 2000 rounds of 1000 lookups, so dividing the best run's seconds by 2,000,000 and
    // scaling by 1e9 gives nanoseconds per lookup.
    return s * 1e9 / (2000.0 * 1000.0);
}

// Gives std::unordered_set the same contains() call as DigestSet, so lookup_ns measures both
// through one template.
struct StdSet {
    std::unordered_set<Digest, DigestHash> set;
    bool contains(const Digest& d) const { return set.count(d) != 0; }
};

}  // namespace

int main() {
    std::string json = "{\"ok\":true,\"threat_feed\":{\"malware_sha256\":[";
    // Reserves 67 bytes per entry: two quotes, a comma and 64 hex characters for a 32-byte digest,
    // plus room for the wrapper text.
    json.reserve(kFeedDigests * 67 + 64);
    for (std::size_t i = 0; i < kFeedDigests; ++i) {
        if (i) json += ',';
        json += '"';
        json += hub::shield::digest_hex(digest_of(i));
        json += '"';
    }
    json += "]}}";

    // The baseline parses the same bytes and drops the document, so the whole load below differs
    // from it only by finding the list, checking it and inserting.
    const double parse = best_of_3([&] {
        const auto doc = hub::core::json_parse_document(json);
        if (!doc) std::printf("parse failed\n");
    });
    // The set is built once at full capacity outside the timing. clear() at the start of each run
    // makes all three runs insert into an empty set.
    DigestSet big(kFeedDigests);
    std::size_t loaded = 0;
    const double whole = best_of_3([&] {
        big.clear();
        const auto doc = hub::core::json_parse_document(json);
        const hub::core::JsonNode* list =
            doc ? hub::core::json_lookup(hub::core::json_lookup(&doc->root(), "threat_feed"), "malware_sha256") : nullptr;
        loaded = list ? hub::shield::load_digests(list, big) : 0;
    });
    std::printf("1M-digest feed (%.1f MB): parse alone %.0f ms, parse + check + insert %.0f ms (%zu digests), ratio %.2f "
                "(goal at most 1.3, and under 1 s)\n",
                static_cast<double>(json.size()) / 1e6, parse * 1e3, whole * 1e3, loaded, whole / parse);

    // Holds digests 0 to 999, the same indices that lookup_ns treats as present when entries is
    // 1000.
    DigestSet small(1000);
    StdSet small_std, big_std;
    for (std::size_t i = 0; i < 1000; ++i) {
        (void)small.insert(digest_of(i));
        small_std.set.insert(digest_of(i));
    }
    // Reserving for a million entries means the inserts on the next line measure no regrowth of
    // the std set.
    big_std.set.reserve(kFeedDigests);
    for (std::size_t i = 0; i < kFeedDigests; ++i) big_std.set.insert(digest_of(i));
    const double ours_1k = lookup_ns(small, 1000), ours_1m = lookup_ns(big, kFeedDigests);
    const double std_1k = lookup_ns(small_std, 1000), std_1m = lookup_ns(big_std, kFeedDigests);
    std::printf("lookups: digest set %.1f ns at 1k, %.1f ns at 1M (ratio %.2f, goal within 2); std::unordered_set %.1f ns "
                "at 1k, %.1f ns at 1M\n",
                ours_1k, ours_1m, ours_1m / ours_1k, std_1k, std_1m);
    // The run fails unless the last timed load inserted every digest.
    return loaded == kFeedDigests ? 0 : 1;
}
