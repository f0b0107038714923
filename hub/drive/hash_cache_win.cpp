/*
 * Puts a process-wide hash cache, backed by a text file, in front of file hashing.
 * hash_file_cached_as first asks the HashCache for a whole-second record, then a side map of fresh
 * records kept by exact FILETIME. Only when neither matches does it read the file, outside the
 * index lock, and store the result. record_file_hash fills the side map for files too new for a
 * whole-second record, and settle_fresh_hashes and later lookups promote them. Lookups and stores
 * take the index lock and call load_once first, so the file is read lazily; save_hash_cache writes
 * it back through a temporary file.
 */
#include "hub/drive/hash_cache_win.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/file_replace_win.h"
#include "hub/core/handles_win.h"
#include "hub/core/locks_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/hash_cache.h"

namespace hub::drive {

namespace {

// Counts the reads done by hash_file_cached_as. A relaxed increment suffices because the value is
// only read back as a total by hash_cache_file_reads.
std::atomic<std::uint64_t> g_file_reads{0};

// A record of a file too fresh for whole seconds, by its exact last-write time.
struct FreshRecord {
    // The path as given, kept so settle_fresh_hashes can hash it again; the map key is its
    // system_path_key.
    std::wstring path;
    // Raw 100 ns ticks, compared exactly, so a rewrite within the same second that moved the time
    // is still told apart.
    std::uint64_t written = 0;  // FILETIME
    std::uint64_t size = 0;
    std::string sha256;
};

struct CacheState {
    // The HashCache is handed system_path_key as its key function.
    HashCache cache{system_path_key};
    std::unordered_map<std::u16string, FreshRecord> fresh;  // by system_path_key
    // Set by set_hash_cache_file and preferred over the application's path; an empty value makes
    // load_once and save_hash_cache do nothing.
    std::optional<std::wstring> file_override;
};

// Guarded by the index lock.
CacheState& state() {
    // A function-local static is built once, thread-safely, on first call; its fields still rely
    // on the index lock.
    static CacheState s;
    return s;
}

std::wstring cache_file() {
    const CacheState& s = state();
    return s.file_override ? *s.file_override : hub::core::app_context().hash_cache_file;
}

std::u16string as_u16(std::wstring_view text) { return {text.begin(), text.end()}; }

// When record_file_hash reaches this many fresh records, it clears the whole map rather than
// evicting one.
constexpr std::size_t kFreshRecords = 4096;

// Joins the halves into one count; for example, high 1 and low 5 give 4294967301.
std::uint64_t filetime_ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::int64_t now_unix_seconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return hub::core::unix_seconds(now);
}

// Reads the file whole; nothing when it cannot be read, is empty or passes 8 MiB.
std::optional<std::string> read_small_file(const std::wstring& path) {
    // The share modes let other processes keep writing, renaming or deleting the file while it is
    // read.
    hub::core::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kCacheFileBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t total = 0;
    while (total < text.size()) {
        DWORD got = 0;
        // ReadFile may return fewer bytes than asked, so the loop continues from the offset
        // reached.
        if (!ReadFile(file.get(), text.data() + total, static_cast<DWORD>(text.size() - total), &got, nullptr)) {
            return std::nullopt;
        }
        // A zero-byte read means the file shrank after its size was taken; the text is cut to what
        // arrived.
        if (got == 0) break;
        total += got;
    }
    text.resize(total);
    return text;
}

// Index lock held.
void load_once() {
    CacheState& s = state();
    if (s.cache.loaded) return;
    // Marked loaded before reading, so a missing, unreadable or oversized file is not tried again
    // on every lookup.
    s.cache.loaded = true;
    const std::wstring path = cache_file();
    if (path.empty()) return;
    if (std::optional<std::string> text = read_small_file(path)) s.cache.load(*text);
}

// Writes in pieces of at most 1 MiB so each length fits a DWORD. A write reporting zero bytes
// counts as failure, so the loop cannot spin.
bool write_whole(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(file, bytes.data(), piece, &wrote, nullptr) || wrote == 0) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

}  // namespace

std::u16string system_path_key(std::u16string_view path) {
    if (path.empty()) return {};
    // ASCII upper-cases the same in every locale: most paths need no call.
    if (std::all_of(path.begin(), path.end(), [](char16_t c) { return c < 0x80; })) {
        std::u16string out(path);
        for (char16_t& c : out) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        return out;
    }
    // Non-ASCII paths use the invariant-locale upper-case mapping into a buffer of the same
    // length. If the mapped length differs, CharUpperBuffW upper-cases a copy in place instead,
    // which keeps the length.
    const std::wstring wide(path.begin(), path.end());
    std::wstring out(wide.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()),
                                out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(wide.size())) {
        out = wide;
        CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
    }
    return as_u16(out);
}

std::uint64_t hash_cache_file_reads() { return g_file_reads.load(); }

CachedHash hash_file_cached(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
    return hash_file_cached_as(path, data);
}

CachedHash hash_file_cached_as(const std::wstring& path, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    CachedHash out;
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t mtime = hub::core::unix_seconds(data.ftLastWriteTime);
    const std::int64_t accessed = hub::core::unix_seconds(data.ftLastAccessTime);
    // Access time is used only when it is set and not before the write. For example, write 1000
    // and access 900 give last_used 1000.
    out.last_used = accessed != 0 && accessed >= mtime ? accessed : mtime;
    // A path no UTF-8 text can name is hashed but never recorded (its line would name another file).
    const bool recordable = !path.empty() && !hub::core::has_unpaired_surrogate(path);

    // An mtime of 0 is unknown, so no record can vouch for the file and it is read instead.
    if (mtime != 0 && recordable) {
        hub::core::Lock lock(hub::core::index_lock());
        load_once();
        CacheState& s = state();
        std::optional<std::string> hit = s.cache.lookup(as_u16(path), mtime, size);
        // The key is computed only when fresh records exist.
        if (!hit && !s.fresh.empty()) {
            const auto it = s.fresh.find(system_path_key(as_u16(path)));
            if (it != s.fresh.end()) {
                // Exact ticks and size must match. A different tick within the same second is a
                // rewrite, and the else branch drops the record.
                if (it->second.written == filetime_ticks(data.ftLastWriteTime) && it->second.size == size) {
                    hit = it->second.sha256;
                    // Old enough now for a whole-second record: nobody wrote it since.
                    if (cacheable_time(mtime, now_unix_seconds())) {
                        s.cache.store({as_u16(path), mtime, size, *hit});
                        s.fresh.erase(it);
                    }
                } else {
                    s.fresh.erase(it);
                }
            }
        }
        if (hit) {
            out.ok = true;
            out.sha256 = std::move(*hit);
            out.size = size;
            out.mtime = mtime;
            return out;
        }
    }

    // Taken before reading, so cacheable_time judges the mtime against when reading began; a write
    // during a long read still counts as fresh.
    const std::int64_t began = now_unix_seconds();
    g_file_reads.fetch_add(1, std::memory_order_relaxed);
    const hub::core::FileHash hashed = hub::core::hash_file(path);
    if (!hashed.ok) return out;
    out.ok = true;
    out.read = true;
    out.sha256 = hashed.sha256;
    out.size = hashed.size;
    out.mtime = hashed.mtime;
    if (!recordable || !is_sha256_text(hashed.sha256) || !cacheable_time(hashed.mtime, began)) return out;

    // The lock is taken again only for the store, since the read ran without it.
    hub::core::Lock lock(hub::core::index_lock());
    load_once();
    state().cache.store({as_u16(path), hashed.mtime, hashed.size, hashed.sha256});
    return out;
}

void record_file_hash(const std::wstring& path, const std::string& sha256) {
    // Paths with no exact UTF-8 form are not recorded.
    if (!is_sha256_text(sha256) || !hub::core::wide_to_utf8_exact(path)) return;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return;
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t mtime = hub::core::unix_seconds(data.ftLastWriteTime);
    hub::core::Lock lock(hub::core::index_lock());
    load_once();
    CacheState& s = state();
    // An old enough file gets an ordinary record. Otherwise any whole-second record is erased so
    // it cannot answer for the new content, and a fresh record is kept instead.
    if (mtime != 0 && cacheable_time(mtime, now_unix_seconds())) {
        s.cache.store({as_u16(path), mtime, size, sha256});
        return;
    }
    s.cache.erase(as_u16(path));
    if (s.fresh.size() >= kFreshRecords) s.fresh.clear();
    s.fresh[system_path_key(as_u16(path))] = {path, filetime_ticks(data.ftLastWriteTime), size, sha256};
}

// Collects paths under the lock, then waits and hashes without it, because hash_file_cached takes
// the lock itself.
void settle_fresh_hashes() {
    std::vector<std::wstring> paths;
    std::int64_t newest = 0;
    {
        hub::core::Lock lock(hub::core::index_lock());
        for (const auto& [key, record] : state().fresh) {
            paths.push_back(record.path);
            // Rebuilds a FILETIME from the stored ticks to find the newest last write in seconds.
            newest = std::max(newest, hub::core::unix_seconds(FILETIME{static_cast<DWORD>(record.written),
                                                                        static_cast<DWORD>(record.written >> 32)}));
        }
    }
    if (paths.empty()) return;
    // Whole seconds: a record is safe once its second lies 2 s back.
    for (int i = 0; i < 30 && !cacheable_time(newest, now_unix_seconds()); ++i) Sleep(100);
    // A file whose exact time or size changed loses its fresh record inside hash_file_cached_as
    // and is read again.
    for (const std::wstring& path : paths) (void)hash_file_cached(path);  // promotes what still matches
}

void forget_file_hash(const std::wstring& path) {
    hub::core::Lock lock(hub::core::index_lock());
    load_once();
    state().cache.erase(as_u16(path));
    state().fresh.erase(system_path_key(as_u16(path)));
}

void save_hash_cache() {
    hub::core::Lock lock(hub::core::index_lock());
    CacheState& s = state();
    // Nothing has changed since the load or the last save, so nothing is written.
    if (!s.cache.dirty()) return;
    const std::wstring path = cache_file();
    if (path.empty()) return;
    const std::wstring temp = path + L".tmp";
    const std::string text = s.cache.save_text();
    {
        // CREATE_ALWAYS truncates any leftover temporary file, and sharing is refused while it is
        // written.
        hub::core::UniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return;  // still dirty: the next save tries again
        if (!write_whole(file.get(), text) || !FlushFileBuffers(file.get())) {
            // The handle is closed first so DeleteFileW is not refused on an open file.
            file.reset();
            DeleteFileW(temp.c_str());
            return;
        }
    }
    // The dirty flag is cleared only once the replacement succeeds; after a failure, the next save
    // writes again.
    if (hub::core::replace_file(temp, path)) s.cache.clear_dirty();
}

void set_hash_cache_file(const std::wstring& path) {
    hub::core::Lock lock(hub::core::index_lock());
    CacheState& s = state();
    // A fresh HashCache is left for load_once to fill from the new file on next use.
    s.cache = HashCache(system_path_key);
    s.fresh.clear();
    s.file_override = path;
}

std::size_t hash_cache_records() {
    hub::core::Lock lock(hub::core::index_lock());
    // Loads first, so the file's records count even before any lookup.
    load_once();
    return state().cache.size();
}

}  // namespace hub::drive
