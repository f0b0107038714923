/*
 * Validates threat-feed entries from a parsed JSON answer and loads them into the shield's lists:
 * blocked tool names, scam domains and 32-byte malware digests. apply_threat_feed replaces a list
 * only when its key holds an array, filtering entries through blocked_tool_entry_ok and
 * scam_domain_entry. Digests are parsed from 64 hex characters and stored in DigestSet, an
 * open-addressing table with linear probing and 16-bit tags. The table's size is fixed at
 * construction, and it refuses inserts past its capacity. Through apply_threat_feed and
 * add_threat_digest, the hashes vector holds the set's digests in insertion order.
 */
#include "hub/shield/threat_feed.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hub/core/text.h"

namespace hub::shield {

namespace {

using hub::core::JsonNode;

// Hex digit values; 0x80 marks a byte that is no hex digit.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = 0x80;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}();

// Windows programs the guard must never end: the session and shell processes, the security
// services, and the hosts that many other programs run inside.
constexpr std::string_view kWindowsComponents[] = {
    "explorer.exe", "svchost.exe", "csrss.exe", "winlogon.exe", "lsass.exe", "lsaiso.exe", "services.exe",
    "smss.exe", "wininit.exe", "dwm.exe", "conhost.exe", "taskhostw.exe", "sihost.exe", "ctfmon.exe",
    "fontdrvhost.exe", "spoolsv.exe", "runtimebroker.exe", "searchhost.exe", "searchindexer.exe", "searchapp.exe",
    "searchui.exe", "startmenuexperiencehost.exe", "shellexperiencehost.exe", "textinputhost.exe",
    "applicationframehost.exe", "dllhost.exe", "rundll32.exe", "userinit.exe", "logonui.exe", "consent.exe",
    "audiodg.exe", "wmiprvse.exe", "dashost.exe", "taskmgr.exe", "msmpeng.exe", "nissrv.exe", "mpcmdrun.exe",
    "securityhealthservice.exe", "securityhealthsystray.exe", "smartscreen.exe", "wuauclt.exe",
    "trustedinstaller.exe", "tiworker.exe", "msiexec.exe", "cmd.exe", "powershell.exe", "msedge.exe",
    "msedgewebview2.exe"};

bool tool_char_ok(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only printable ASCII passes, and the excluded set holds the characters Windows forbids in
    // file names.
    if (u < 0x20 || u > 0x7E) return false;
    return std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos;
}

bool host_label_ok(std::string_view label) {
    // Follows DNS label rules: 1 to 63 characters, with no leading or trailing hyphen.
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-';
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Refills a string list from a JSON array with the entries take() accepts, up to limit.
template <typename Take>
bool refill(std::vector<std::string>& list, const JsonNode& array, std::size_t limit, Take take) {
    std::vector<std::string> fresh;
    for (const JsonNode& item : array.items()) {
        // The limit counts accepted entries, not array items; non-string and empty items are
        // skipped before take() sees them.
        if (fresh.size() >= limit) break;
        if (!item.is_string() || item.text().empty()) continue;
        if (std::optional<std::string> entry = take(item.text())) fresh.push_back(std::move(*entry));
    }
    // The comparison is ordered, so the same entries in a new order still count as a change.
    const bool changed = fresh != list;
    list = std::move(fresh);
    return changed;
}

}  // namespace

std::optional<Digest> parse_digest(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    Digest digest;
    // Non-hex characters map to 0x80, and ORing every value into bad lets one test after the loop
    // reject the string. The mask on lo and the shift on hi keep that marker out of the stored
    // byte.
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint8_t hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
        const std::uint8_t lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
        bad |= hi | lo;
        digest[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
    }
    if (bad & 0x80) return std::nullopt;
    return digest;
}

std::string digest_hex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Always 64 lowercase hex digits, a form that parse_digest accepts back.
    std::string out(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

DigestSet::DigestSet(std::size_t capacity) : capacity_(capacity) {
    // At most half full keeps probe runs short; at least 4 slots keeps the shift below 64.
    const std::size_t table = std::bit_ceil(std::max<std::size_t>(4, capacity * 2));
    tags_.assign(table, 0);
    slots_.assign(table, Digest{});
    shift_ = 64u - static_cast<unsigned>(std::countr_zero(table));
}

DigestSet::Place DigestSet::place(const Digest& digest) const {
    // Digests are already uniform, but the feed chooses them: mix all 32 bytes so that entries
    // sharing a prefix do not pile into one run.
    std::uint64_t w[4];
    std::memcpy(w, digest.data(), sizeof w);
    std::uint64_t h = w[0] ^ std::rotl(w[1], 17) ^ std::rotl(w[2], 31) ^ std::rotl(w[3], 47);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    const auto tag = static_cast<std::uint16_t>(h);  // the low bits; the slot comes from the high ones
    // Tag 0 marks an empty slot, so a hash whose low 16 bits are 0 takes tag 1 instead.
    return {static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_), static_cast<std::uint16_t>(tag ? tag : 1)};
}

bool DigestSet::insert(const Digest& digest) {
    const Place p = place(digest);
    const std::size_t mask = tags_.size() - 1;
    // Probing stops at the first empty slot. A duplicate met before that slot returns false
    // without counting, and a full set refuses only new digests.
    for (std::size_t at = p.home;; at = (at + 1) & mask) {
        const std::uint16_t tag = tags_[at];
        if (tag == 0) {
            if (size_ >= capacity_) return false;
            tags_[at] = p.tag;
            slots_[at] = digest;
            ++size_;
            return true;
        }
        // Comparing the 16-bit tag first skips most full 32-byte comparisons.
        if (tag == p.tag && slots_[at] == digest) return false;
    }
}

bool DigestSet::contains(const Digest& digest) const {
    const Place p = place(digest);
    const std::size_t mask = tags_.size() - 1;
    for (std::size_t at = p.home;; at = (at + 1) & mask) {
        const std::uint16_t tag = tags_[at];
        if (tag == 0) return false;
        if (tag == p.tag && slots_[at] == digest) return true;
    }
}

void DigestSet::clear() {
    // Only the tags are reset: with every tag 0, the stale digests left in slots_ are never
    // compared.
    if (size_ == 0) return;
    std::fill(tags_.begin(), tags_.end(), std::uint16_t{0});
    size_ = 0;
}

void DigestSet::prefetch(const Digest& digest) const {
#if defined(__GNUC__)
    const std::size_t at = place(digest).home;
    __builtin_prefetch(&tags_[at], 1);
    __builtin_prefetch(&slots_[at], 1);
#else
    (void)digest;
#endif
}

std::size_t load_digests(const JsonNode* array, DigestSet& set, std::size_t limit, std::vector<Digest>* added) {
    if (!array || !array->is_array()) return 0;
    limit = std::min(limit, set.capacity());
    const std::size_t before = set.size();
    // A large feed inserts into a table far bigger than the caches: parse a few digests ahead and
    // prefetch their slots, so the inserts (in array order) find their lines loaded.
    constexpr std::size_t kAhead = 8;
    Digest pending[kAhead];
    std::size_t head = 0, count = 0;
    const auto insert_oldest = [&] {
        const Digest& digest = pending[head];
        if (set.insert(digest) && added) added->push_back(digest);
        head = (head + 1) % kAhead;
        --count;
    };
    for (const JsonNode& item : array->items()) {
        // When the stored and pending digests together could reach the limit, the pending ones are
        // inserted first. Duplicates among them add nothing, so the next test uses the true size,
        // and the loop stops only once the set itself is full. Example: with limit 10, 7 stored
        // and 3 pending trigger a flush.
        if (set.size() + count >= limit) {
            while (count) insert_oldest();
            if (set.size() >= limit) break;
        }
        if (!item.is_string()) continue;
        const std::optional<Digest> digest = parse_digest(item.text());
        if (!digest) continue;
        set.prefetch(*digest);
        // With eight digests pending, the oldest is inserted before the new one takes its place,
        // so inserts keep array order eight items behind the prefetches.
        if (count == kAhead) insert_oldest();
        pending[(head + count) % kAhead] = *digest;
        ++count;
    }
    while (count && set.size() < limit) insert_oldest();
    return set.size() - before;
}

FeedChange apply_threat_feed(const JsonNode* feed, FeedLists& lists, std::string_view own_domain) {
    FeedChange change;
    if (!feed || !feed->is_object()) return change;
    // A missing key or a non-array value leaves that list as it was, while an empty array empties
    // it.
    if (const JsonNode* tools = hub::core::json_lookup(feed, "blocked_rmm_exes"); tools && tools->is_array()) {
        change.tools = refill(lists.tools, *tools, kMaxBlockedTools, [](std::string_view name) -> std::optional<std::string> {
            if (!blocked_tool_entry_ok(name)) return std::nullopt;
            return std::string(name);
        });
    }
    if (const JsonNode* domains = hub::core::json_lookup(feed, "scam_domains"); domains && domains->is_array()) {
        change.domains = refill(lists.domains, *domains, kMaxScamDomains,
                                [own_domain](std::string_view text) { return scam_domain_entry(text, own_domain); });
    }
    if (const JsonNode* hashes = hub::core::json_lookup(feed, "malware_sha256"); hashes && hashes->is_array()) {
        std::vector<Digest> fresh;
        // The set is emptied first, so fresh collects each distinct digest of the feed once, in
        // first-seen order, up to kMaxThreatHashes or the set's capacity.
        lists.hash_set.clear();
        (void)load_digests(hashes, lists.hash_set, kMaxThreatHashes, &fresh);
        change.hashes = fresh != lists.hashes;
        lists.hashes = std::move(fresh);
    }
    return change;
}

bool add_threat_digest(FeedLists& lists, const Digest& digest) {
    // A digest already present, or a full set, leaves the vector unchanged, so the vector and the
    // set stay in step.
    if (!lists.hash_set.insert(digest)) return false;
    lists.hashes.push_back(digest);
    return true;
}

bool has_threat_digest(const FeedLists& lists, const Digest& digest) { return lists.hash_set.contains(digest); }

std::optional<std::string> scam_domain_entry(std::string_view text, std::string_view own_domain) {
    // Trace: "Shop.Example.com" lowers to "shop.example.com" with three labels and is accepted;
    // "localhost" has one label and "a..b" an empty one, so both are refused.
    if (text.empty() || text.size() > kScamDomainBytes) return std::nullopt;
    std::string host(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = lower_ascii(text[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
        host[i] = c;
    }
    std::size_t labels = 0;
    // When find returns npos, substr takes the rest of the string as the last label, so a trailing
    // dot yields an empty label and the entry fails.
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        if (!host_label_ok(std::string_view(host).substr(start, dot - start))) return std::nullopt;
        ++labels;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (labels < 2) return std::nullopt;
    std::string own(own_domain);
    for (char& c : own) c = lower_ascii(c);
    // Any host that contains the own domain anywhere, compared in lowercase, is refused; an empty
    // own domain turns this check off.
    if (!own.empty() && host.find(own) != std::string::npos) return std::nullopt;
    return host;
}

bool blocked_tool_entry_ok(std::string_view name) {
    constexpr std::string_view kExe = ".exe";
    // The name must be longer than ".exe" alone and end in it in any letter case, so "x.EXE"
    // passes this step and ".exe" does not.
    if (name.size() <= kExe.size() || name.size() > kBlockedToolChars) return false;
    if (!std::all_of(name.begin(), name.end(), tool_char_ok)) return false;
    if (!hub::core::equals_ascii_nocase(name.substr(name.size() - kExe.size()), kExe)) return false;
    if (name.find("tovix") != std::string_view::npos || name.find("Tovix") != std::string_view::npos) return false;
    return !is_windows_component(name);
}

bool is_windows_component(std::string_view exe_name) {
    // A whole-name match ignoring ASCII case: "Explorer.EXE" is a component, while "explorer2.exe"
    // is not.
    return std::any_of(std::begin(kWindowsComponents), std::end(kWindowsComponents),
                       [exe_name](std::string_view known) { return hub::core::equals_ascii_nocase(known, exe_name); });
}

}  // namespace hub::shield
