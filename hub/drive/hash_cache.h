// The hash cache: for local files already hashed, their path, size, last-write time and SHA-256,
// so that an unchanged file is never read twice, also across runs (stat_hash_cache.tsv).
//
// Paths are keyed once by the system's ordinal ignore-case rule (C:\Ä\x.txt is c:\ä\X.TXT), so a
// lookup costs the same at 100 records as at 250,000. The file keeps its own limits: at most
// 25,000 lines are read, and a save writes the newest 20,000 records (fewer when long paths would
// pass 8 MiB), so the file always reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hub::drive {

inline constexpr std::size_t kCacheFileLines = 25'000;   // read from the file at most
inline constexpr std::size_t kCacheSavedRecords = 20'000;
inline constexpr std::size_t kCacheMemoryRecords = 250'000;  // the folder walk's reach
inline constexpr std::size_t kCacheFileBytes = std::size_t{8} << 20;
inline constexpr std::size_t kCachePathBytes = 779;

struct HashRecord {
    std::u16string path;
    std::int64_t mtime = 0;  // seconds since the Unix epoch; 0 unknown
    std::uint64_t size = 0;
    std::string sha256;      // 64 hexadecimal characters
    bool operator==(const HashRecord&) const = default;
};

// Whether text is exactly 64 hexadecimal characters (either case).
[[nodiscard]] bool is_sha256_text(std::string_view text);

// The lines of stat_hash_cache.tsv that count ("%lld\t%llu\t%s\t%s", LF or CR LF), in file order,
// at most 25,000; paths are UTF-8 in the file.
[[nodiscard]] std::vector<HashRecord> parse_hash_cache(std::string_view text);
[[nodiscard]] std::string format_hash_record(const HashRecord& record);

// A record may be stored only when its last-write time lies at least 2 s before hashing began:
// a file rewritten with the same size within the same second would otherwise match a stale record.
[[nodiscard]] bool cacheable_time(std::int64_t mtime, std::int64_t hashing_began);

// The keyed, insertion-ordered table.
class HashCache {
public:
    using Fold = std::function<std::u16string(std::u16string_view)>;
    // fold: the system's ignore-case key of a path; the default folds ASCII and Latin-1 letters.
    explicit HashCache(Fold fold = {});

    // The SHA-256 of a record with this path, time and size; nothing when there is none.
    [[nodiscard]] std::optional<std::string> lookup(std::u16string_view path, std::int64_t mtime,
                                                    std::uint64_t size) const;
    // Stores or updates the path's record (in place; a new path goes last). False when the
    // record is refused (no path, no hash) or the table is full.
    bool store(HashRecord record);
    void erase(std::u16string_view path);

    // Replaces the contents with the records of a file (the first of a path wins).
    void load(std::string_view text);
    // The file: the newest 20,000 records, oldest first, fewer when they would pass 8 MiB.
    [[nodiscard]] std::string save_text() const;

    [[nodiscard]] std::size_t size() const { return live_; }
    [[nodiscard]] bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }
    bool loaded = false;

private:
    Fold fold_;
    std::vector<HashRecord> records_;  // insertion order; erased ones have an empty path
    std::unordered_map<std::u16string, std::size_t> index_;
    std::size_t live_ = 0;
    bool dirty_ = false;
    void compact();
};

// The default key: ASCII and Latin-1 letters upper-cased.
[[nodiscard]] std::u16string fold_path_simple(std::u16string_view path);

}  // namespace hub::drive
