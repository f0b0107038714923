// File fingerprints with the hash cache in front: an unchanged file (same path, size and
// last-write time) is never read twice, also across runs. The cache lives under the index lock;
// reading files happens outside it, so threads hash in parallel.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace hub::drive {

struct CachedHash {
    bool ok = false;
    std::string sha256;      // 64 lower-case hexadecimal characters
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // last write, seconds since the Unix epoch; 0 unknown
    std::int64_t last_used = 0;  // last access when valid and not before the last write, else mtime
    bool read = false;           // the file was read now (not a cached fingerprint)
};

// The file's SHA-256, from the cache when its record still matches, else read and recorded.
// A file written less than 2 s before hashing began is hashed but not recorded: a same-size
// rewrite within the same second would otherwise match the stale record.
[[nodiscard]] CachedHash hash_file_cached(const std::wstring& path);
// The same with the file's size and times as a directory listing just gave them: an unchanged
// file costs no system call at all.
[[nodiscard]] CachedHash hash_file_cached_as(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data);

// Records the SHA-256 of a file the hub itself just wrote (a download hashed as it streamed).
// Such a file is too fresh for a whole-second record; it is kept with its exact last-write time
// until it is 2 s old, and used only while that time and the size still match.
void record_file_hash(const std::wstring& path, const std::string& sha256);

// Waits (at most about 2 s) until the fresh records are old enough, and keeps those whose files
// are unchanged as ordinary records. A process about to end calls it before saving the cache.
void settle_fresh_hashes();

// Drops the path's record (its content is not what was recorded).
void forget_file_hash(const std::wstring& path);

// Writes the cache file when records changed since the last save (the newest 20,000, through a
// temporary file put in place whole). Takes the index lock itself; callers may hold it already.
void save_hash_cache();

// The cache file in use: the data folder's stat_hash_cache.tsv unless set here (tests and tools
// point it elsewhere; an empty path keeps the cache in memory only). Setting it empties the
// cache, which loads from the new file on next use.
void set_hash_cache_file(const std::wstring& path);
[[nodiscard]] std::size_t hash_cache_records();
// How many files hash_file_cached read in this process (benchmarks count them).
[[nodiscard]] std::uint64_t hash_cache_file_reads();

// The key the system compares paths by (ordinal, ignoring case): C:\Ä\x.txt is c:\ä\X.TXT.
[[nodiscard]] std::u16string system_path_key(std::u16string_view path);

}  // namespace hub::drive
