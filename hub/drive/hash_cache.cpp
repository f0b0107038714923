/*
 * Parses, formats and holds cached SHA-256 results keyed by a folded path. parse_hash_cache() and
 * format_hash_record() are the two ends of the tab-separated file; HashCache::load() fills the
 * table through the parser, and save_text() writes it back through the formatter. The table is a
 * vector in insertion order plus a map from folded path to vector index. Erasing or updating
 * leaves an empty-path slot behind, and compact() drops those slots and renumbers the map. Every
 * key passes through the same fold_, so a path is found in any spelling the fold maps together.
 */
#include "hub/drive/hash_cache.h"

#include <charconv>

#include "hub/core/text.h"
#include "hub/drive/local_path.h"

namespace hub::drive {

namespace {

bool plausible_path(std::u16string_view path) {
    for (const char16_t c : path) {
        // Any character below U+0020 rejects the path, and so does an empty path.
        if (c < 0x20) return false;
    }
    return !path.empty();
}

template <typename Number>
Number number_of(std::string_view text) {
    Number value = 0;
    // Text that does not parse leaves 0, which for mtime means unknown; anything after the leading
    // digits is ignored.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

bool is_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::vector<HashRecord> parse_hash_cache(std::string_view text) {
    std::vector<HashRecord> out;
    // The cap counts kept records, so skipped lines do not use it up.
    while (!text.empty() && out.size() < kCacheFileLines) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view columns[4];
        bool complete = true;
        // Only the first three tabs split the line; the rest of it, tabs included, is the path.
        // Example: "1700000000\t42\t<64 hex>\tC:\a.txt" gives mtime 1700000000, size 42 and path
        // C:\a.txt.
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) {
                complete = false;
                break;
            }
            columns[i] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        columns[3] = line;
        if (!complete || !is_sha256_text(columns[2]) || columns[3].empty()) continue;
        // A path too long to keep whole would name another file: not kept at all. Nor one with
        // a control character, which no Windows path holds.
        const std::optional<std::u16string> path = utf8_to_utf16(columns[3]);
        if (!path || path->size() > kMaxPathUnits || !plausible_path(*path)) continue;
        out.push_back(HashRecord{*path, number_of<std::int64_t>(columns[0]), number_of<std::uint64_t>(columns[1]),
                                 std::string(columns[2])});
    }
    return out;
}

std::string format_hash_record(const HashRecord& r) {
    const std::string path = utf16_to_utf8(r.path).value_or(std::string());
    // An empty result tells save_text() to leave the record out.
    if (path.empty() || path.size() > kCachePathBytes || !is_sha256_text(r.sha256)) return {};
    return hub::core::format_text("%lld\t%llu\t%s\t%s\r\n", static_cast<long long>(r.mtime),
                                  static_cast<unsigned long long>(r.size), r.sha256.c_str(), path.c_str());
}

// Example: if hashing began at 102, a file written at 100 is cacheable and one written at 101 is
// not.
bool cacheable_time(std::int64_t mtime, std::int64_t hashing_began) { return mtime <= hashing_began - 2; }

std::u16string fold_path_simple(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
    return out;
}

// An empty fold means the simple default.
HashCache::HashCache(Fold fold) : fold_(fold ? std::move(fold) : Fold(fold_path_simple)) {}

std::optional<std::string> HashCache::lookup(std::u16string_view path, std::int64_t mtime, std::uint64_t size) const {
    const auto it = index_.find(fold_(path));
    if (it == index_.end()) return std::nullopt;
    const HashRecord& r = records_[it->second];
    // Both the time and the size must match exactly; a matching path alone is a miss.
    if (r.mtime != mtime || r.size != size) return std::nullopt;
    return r.sha256;
}

bool HashCache::store(HashRecord record) {
    if (!plausible_path(record.path) || record.path.size() > kMaxPathUnits || !is_sha256_text(record.sha256)) return false;
    std::u16string key = fold_(record.path);
    if (const auto it = index_.find(key); it != index_.end()) {
        HashRecord& existing = records_[it->second];
        // An identical record is kept as it stands and the cache stays clean; the case of the hash
        // is ignored.
        if (existing.mtime == record.mtime && existing.size == record.size &&
            hub::core::equals_ascii_nocase(existing.sha256, record.sha256)) {
            return true;
        }
        // Updated: one record still, now the newest (the save keeps the newest).
        existing.path.clear();
        --live_;
        index_.erase(it);
    } else if (live_ >= kCacheMemoryRecords) {
        return false;
    }
    index_.emplace(std::move(key), records_.size());
    records_.push_back(std::move(record));
    ++live_;
    dirty_ = true;
    // Example: with 1,000 live records, compaction runs once the vector passes 3,024 slots.
    if (records_.size() > 2 * live_ + 1024) compact();
    return true;
}

void HashCache::erase(std::u16string_view path) {
    const auto it = index_.find(fold_(path));
    if (it == index_.end()) return;
    records_[it->second].path.clear();
    index_.erase(it);
    --live_;
    dirty_ = true;
}

void HashCache::compact() {
    std::vector<HashRecord> kept;
    kept.reserve(live_);
    for (HashRecord& r : records_) {
        if (!r.path.empty()) kept.push_back(std::move(r));
    }
    // Order is kept, so save_text() still treats the last slots as the newest.
    records_ = std::move(kept);
    index_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i) index_.emplace(fold_(records_[i].path), i);
}

void HashCache::load(std::string_view text) {
    records_.clear();
    index_.clear();
    live_ = 0;
    for (HashRecord& r : parse_hash_cache(text)) {
        std::u16string key = fold_(r.path);
        // A later line for a path already loaded is dropped.
        if (index_.contains(key)) continue;
        index_.emplace(std::move(key), records_.size());
        records_.push_back(std::move(r));
        ++live_;
    }
    dirty_ = false;
}

std::string HashCache::save_text() const {
    // From the newest back, as many as fit in 20,000 lines and 8 MiB; then written oldest first.
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (std::size_t i = records_.size(); i-- > 0 && lines.size() < kCacheSavedRecords;) {
        if (records_[i].path.empty()) continue;
        std::string line = format_hash_record(records_[i]);
        if (line.empty()) continue;
        // Stops at the first record that would pass 8 MiB, so older records are dropped even when
        // shorter ones would still fit.
        if (bytes + line.size() > kCacheFileBytes) break;
        bytes += line.size();
        lines.push_back(std::move(line));
    }
    std::string out;
    out.reserve(bytes);
    // Reversed so that the file lists the oldest record first and the newest last.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
    return out;
}

}  // namespace hub::drive
