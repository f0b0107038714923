// The threat feed: the service's lists of remote-control programs to stop, scam domains to block
// in the browsers and malware digests to quarantine, and the digest set the scanner looks files
// up in.
//
// The feed is not trusted blindly. What it names is acted on every 1.5 s (programs ended) and
// written into the browsers' block lists, so one bad entry could end Explorer over and over or
// block every site ("*") or the browser's own pages ("chrome://*"). An entry is taken only when
// it is a plain program name that is no part of Windows, or a plain host name; anything else,
// an over-long entry included, is skipped rather than cut into something else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::shield {

// The service's own domain: never blocked, and the first site allowed to notify.
inline constexpr std::string_view kOwnDomain = "tovix.example";
// Sites whose notifications stay allowed at levels 2 and 3, in order.
inline constexpr std::string_view kAllowedSites[11] = {
    "https://[*.]tovix.example", "https://[*.]google.com",  "https://[*.]google.co.uk", "https://[*.]mail.google.com",
    "https://[*.]microsoft.com", "https://[*.]live.com",    "https://[*.]office.com",   "https://[*.]outlook.com",
    "https://[*.]bbc.co.uk",     "https://[*.]gov.uk",      "https://[*.]nhs.uk"};

inline constexpr std::size_t kMaxBlockedTools = 64;
inline constexpr std::size_t kBlockedToolChars = 63;
inline constexpr std::size_t kMaxScamDomains = 96;
inline constexpr std::size_t kScamDomainBytes = 127;
inline constexpr std::size_t kMaxThreatHashes = 180;
inline constexpr std::size_t kBuiltinDigests = 2;  // the scanner's test digests, seeded beside the feed's

using Digest = std::array<std::uint8_t, 32>;

// A SHA-256 digest from exactly 64 hexadecimal characters (either case).
[[nodiscard]] std::optional<Digest> parse_digest(std::string_view hex);
// 64 lower-case hexadecimal characters.
[[nodiscard]] std::string digest_hex(const Digest& digest);

// A set of digests with a fixed capacity: open addressing over a table of at least twice the
// capacity, allocated once at construction, so inserts never allocate and a lookup reads one or
// two table slots whatever the size. Beside each slot a 16-bit tag (0: empty) lets a lookup pass
// over other digests, and answer for an absent one, without reading the 32-byte slots: at a
// million entries the tags take 4 MB, the slots 64 MB.
class DigestSet {
public:
    explicit DigestSet(std::size_t capacity);

    // True when the digest was added; false when it was there already or the set is full.
    bool insert(const Digest& digest);
    [[nodiscard]] bool contains(const Digest& digest) const;
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    void clear();
    // Asks the processor for the digest's slot ahead of an insert or lookup (bulk loads).
    void prefetch(const Digest& digest) const;

private:
    struct Place {
        std::size_t home;
        std::uint16_t tag;
    };
    [[nodiscard]] Place place(const Digest& digest) const;

    std::vector<std::uint16_t> tags_;
    std::vector<Digest> slots_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    unsigned shift_ = 0;
};

// Adds the valid digests of a JSON array to set, in array order, until the set holds limit
// entries (or its capacity); other elements are skipped and a digest already there is not added
// again. Each digest added is also appended to added when given. Returns the number added.
std::size_t load_digests(const hub::core::JsonNode* array, DigestSet& set,
                         std::size_t limit = std::numeric_limits<std::size_t>::max(),
                         std::vector<Digest>* added = nullptr);

// The three lists. hashes and hash_set hold the same digests (hashes in feed order); change
// them only through apply_threat_feed and add_threat_digest.
struct FeedLists {
    std::vector<std::string> tools;    // program names such as "anydesk.exe": ASCII, at most 64
    std::vector<std::string> domains;  // lower-case host names, at most 96 of at most 127 bytes
    std::vector<Digest> hashes;        // at most 180 from the feed, plus the built-in ones
    DigestSet hash_set{kMaxThreatHashes + kBuiltinDigests};
};

// Which lists an update changed (content, not just replaced by the same entries).
struct FeedChange {
    bool tools = false;
    bool domains = false;
    bool hashes = false;
};

// Applies a "threat_feed" object. For each of "blocked_rmm_exes", "scam_domains" and
// "malware_sha256": an array replaces the list with its acceptable entries in order, up to the
// list's limit ([] empties it); a missing member or another type keeps the list. Digests that
// repeat are kept once. A feed that is not an object changes nothing.
FeedChange apply_threat_feed(const hub::core::JsonNode* feed, FeedLists& lists, std::string_view own_domain = kOwnDomain);

// Adds a digest (the scanner's built-in ones); false when present or the list is full.
bool add_threat_digest(FeedLists& lists, const Digest& digest);
[[nodiscard]] bool has_threat_digest(const FeedLists& lists, const Digest& digest);

// A scam domain as the list keeps it: the host name in lower case. Nothing unless the text is an
// ASCII host name (letters, digits, "-" and "."; at least two labels of 1..63 characters that do
// not start or end with "-"; at most 127 bytes) that does not contain own_domain.
[[nodiscard]] std::optional<std::string> scam_domain_entry(std::string_view text, std::string_view own_domain);

// Whether a feed entry may name a program to stop: a bare ASCII file name (no path, no wildcard,
// at most 63 characters) ending in ".exe" in any letter case, without "tovix" or "Tovix" in it,
// that is not one of Windows' own programs.
[[nodiscard]] bool blocked_tool_entry_ok(std::string_view name);
// Whether the name is one of the Windows programs the guard must never end (ASCII letter case
// ignored).
[[nodiscard]] bool is_windows_component(std::string_view exe_name);

}  // namespace hub::shield
