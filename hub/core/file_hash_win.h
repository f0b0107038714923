// SHA-256 of files and of byte streams, from the system's CNG provider (opened once per process).
// Fingerprints are 64 lower-case hexadecimal characters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hub::core {

// FILETIME as seconds since the Unix epoch; 0 at or before the epoch (a missing time).
[[nodiscard]] std::int64_t unix_seconds(const FILETIME& time);

struct FileHash {
    bool ok = false;
    std::string sha256;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // last write, seconds since the Unix epoch
    std::uint64_t written = 0;  // the same, exact (FILETIME)
};

// Reads the whole file (shared for reading, writing and deleting) in 64 KiB blocks. Fails when
// the file cannot be read, or when its size or last-write time moved while it was read (the
// bytes read are then no version of the file).
[[nodiscard]] FileHash hash_file(const std::wstring& path);

// A hash fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    [[nodiscard]] bool ok() const { return handle_ != nullptr; }
    bool update(std::string_view bytes);
    // The digest as text; empty when anything failed.
    [[nodiscard]] std::string finish();

private:
    void* handle_ = nullptr;
    std::unique_ptr<unsigned char[]> object_;
    bool failed_ = false;
};

// A hash fed on a helper thread while the caller goes on (sends or writes the same bytes).
// add() hands a piece over and returns at once; the piece must stay untouched until the next
// add(), wait() or finish(). add_copy() copies the piece first, for a caller that reuses its
// buffer. The first 256 KiB are hashed in line: a small transfer never starts the thread, which
// costs more than hashing it. So is every piece when the thread cannot start.
class OverlappedSha256 {
public:
    OverlappedSha256();
    ~OverlappedSha256();
    OverlappedSha256(const OverlappedSha256&) = delete;
    OverlappedSha256& operator=(const OverlappedSha256&) = delete;

    void add(std::string_view piece);
    void add_copy(std::string_view piece);
    // The last piece handed over has been hashed.
    void wait();
    // The digest of everything added; empty when anything failed.
    [[nodiscard]] std::string finish();

private:
    static unsigned long __stdcall run(void* self);
    void stop();

    Sha256 hash_;
    void* ready_ = nullptr;
    void* done_ = nullptr;
    void* thread_ = nullptr;
    std::string_view piece_;
    bool stopping_ = false;
    std::size_t inline_bytes_ = 0;
    std::string copies_[2];
    int next_copy_ = 0;
};

}  // namespace hub::core
