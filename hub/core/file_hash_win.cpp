/*
 * Computes SHA-256 fingerprints through Windows CNG. One SHA-256 algorithm provider is opened for
 * the whole process, and each Sha256 creates its own hash object on top of it. OverlappedSha256
 * wraps one Sha256: once the first 256 KiB have been hashed in line, later pieces go to a helper
 * thread, handed over through two auto-reset events. hash_file feeds a file in 64 KiB blocks
 * through a Sha256, and keeps the fingerprint only if size and last-write time match before and
 * after the read. unix_seconds turns the FILETIME in the result into Unix seconds.
 */
#include "hub/core/file_hash_win.h"

#include <bcrypt.h>

#include <mutex>

#include "hub/core/handles_win.h"

namespace hub::core {

namespace {

// The piece that brings the in-line total to this many bytes (256 << 10 is 262,144) is still
// hashed in line, and it also starts the helper thread.
constexpr std::size_t kInlineBytes = std::size_t{256} << 10;  // hashed in line, without the thread

// Size of each ReadFile call in hash_file; one heap block of this size is reused for the whole
// file.
constexpr DWORD kBlockBytes = 65'536;

// A null handle means the provider could not be opened. An object_bytes of 0 means the hash object
// size is unknown, and Sha256 then creates no hash.
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD object_bytes = 0;
};

// The "SHA256" provider, opened on first use and kept for the process.
const Provider& provider() {
    static Provider p;
    static std::once_flag once;
    // call_once runs the opening exactly once, even when several threads build their first Sha256
    // at the same time. A failure is kept for the whole process and never retried.
    std::call_once(once, [] {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&p.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            p.handle = nullptr;
            return;
        }
        DWORD got = 0;
        // BCRYPT_OBJECT_LENGTH is the buffer size each hash object needs; every Sha256 allocates
        // that much for its own hash.
        if (!BCRYPT_SUCCESS(BCryptGetProperty(p.handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&p.object_bytes),
                                              sizeof(p.object_bytes), &got, 0))) {
            p.object_bytes = 0;
        }
    });
    return p;
}

// Writes two lower-case digits per byte, high nibble first: the byte 0xA7 becomes "a7". A 32-byte
// digest therefore gives the 64 characters that hash_file checks for.
std::string hex_of(const unsigned char* digest, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
}

// Joins the two FILETIME halves, high then low, into one 64-bit value so that snapshots compare
// exactly. Returns false, leaving the outputs untouched, when either query fails.
bool stat_of(HANDLE file, std::uint64_t& size, std::uint64_t& written_ticks) {
    LARGE_INTEGER s{};
    FILETIME written{};
    if (!GetFileSizeEx(file, &s) || !GetFileTime(file, nullptr, nullptr, &written)) return false;
    size = static_cast<std::uint64_t>(s.QuadPart);
    written_ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

}  // namespace

// FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives seconds; kEpoch is
// 11,644,473,600 of those seconds, the offset subtracted below. Times at or before it return 0, so
// the result is never negative. Example: 116,444,736,010,000,000 ticks gives 1.
std::int64_t unix_seconds(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ull;
    if (ticks <= kEpoch) return 0;
    return static_cast<std::int64_t>(ticks / 10'000'000ull) - 11'644'473'600ll;
}

Sha256::Sha256() {
    const Provider& p = provider();
    if (!p.handle || p.object_bytes == 0) return;
    // CNG keeps using this caller-supplied memory for the hash, so object_ must outlive handle_.
    // If any step fails, handle_ stays null and ok() is false.
    object_ = std::make_unique<unsigned char[]>(p.object_bytes);
    BCRYPT_HASH_HANDLE h = nullptr;
    if (BCRYPT_SUCCESS(BCryptCreateHash(p.handle, &h, object_.get(), p.object_bytes, nullptr, 0, 0))) handle_ = h;
}

Sha256::~Sha256() {
    // finish() destroys the hash and nulls handle_, so the hash is destroyed only once, whichever
    // runs first.
    if (handle_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(handle_));
}

// Feeds the bytes in slices of at most 1 << 30 (1,073,741,824) bytes, because BCryptHashData takes
// a ULONG length. A 3 GiB view goes in as three calls.
bool Sha256::update(std::string_view bytes) {
    if (!handle_ || failed_) return false;
    while (!bytes.empty()) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(handle_),
                                           reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0))) {
            // The failure is sticky: every later update() returns false and finish() returns an
            // empty digest.
            failed_ = true;
            return false;
        }
        bytes.remove_prefix(piece);
    }
    return true;
}

std::string Sha256::finish() {
    if (!handle_ || failed_) return {};
    unsigned char digest[32] = {};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(handle_), digest, sizeof(digest), 0))) return {};
    // Destroying the hash after finishing makes ok() false, so a second finish() returns empty.
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(handle_));
    handle_ = nullptr;
    return hex_of(digest, sizeof(digest));
}

// ready_ starts clear and wakes the helper for one piece. done_ starts signalled, meaning no piece
// is outstanding; add() consumes it before handing over a piece, and the helper sets it again once
// that piece is hashed.
OverlappedSha256::OverlappedSha256()
    : ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), done_(CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

OverlappedSha256::~OverlappedSha256() {
    // The helper is joined before the events it waits on are closed.
    stop();
    if (ready_) CloseHandle(ready_);
    if (done_) CloseHandle(done_);
}

// Helper loop: it waits for ready_, exits when stopping_ is set, and otherwise hashes piece_ and
// signals done_. piece_ and stopping_ are only written while the helper is blocked here, before
// ready_ is set.
unsigned long __stdcall OverlappedSha256::run(void* self_pointer) {
    auto* self = static_cast<OverlappedSha256*>(self_pointer);
    for (;;) {
        WaitForSingleObject(self->ready_, INFINITE);
        if (self->stopping_) return 0;
        self->hash_.update(self->piece_);
        SetEvent(self->done_);
    }
}

// Example with 100 KiB pieces: the first three are hashed in line, and the third brings the total
// to 300 KiB and starts the thread. The fourth waits on done_, is published in piece_ and returns
// before it is hashed. With no thread, pieces stay in line.
void OverlappedSha256::add(std::string_view piece) {
    if (inline_bytes_ < kInlineBytes) {
        inline_bytes_ += piece.size();
        hash_.update(piece);
        // The thread starts only when both events exist. If CreateThread fails, thread_ stays null
        // and every later piece takes the in-line path.
        if (inline_bytes_ >= kInlineBytes && ready_ && done_) thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
        return;
    }
    if (!thread_) {
        hash_.update(piece);
        return;
    }
    WaitForSingleObject(done_, INFINITE);
    piece_ = piece;
    SetEvent(ready_);
}

void OverlappedSha256::add_copy(std::string_view piece) {
    if (!thread_) {
        add(piece);  // hashed before add() returns
        return;
    }
    // The other copy may still be hashed; this one was handed over two pieces ago and is done.
    std::string& copy = copies_[next_copy_];
    // The buffers alternate 0, 1, 0: pieces A, B and C land in copies_[0], [1], [0]. C overwrites
    // A only after add(B) has waited on done_ for A.
    next_copy_ ^= 1;
    copy.assign(piece);
    add(copy);
}

// Consumes done_ to learn the helper is idle, then sets it again so that the next add() or stop()
// does not block on an event already taken.
void OverlappedSha256::wait() {
    if (!thread_) return;
    WaitForSingleObject(done_, INFINITE);
    SetEvent(done_);  // stays signalled for the next add
}

std::string OverlappedSha256::finish() {
    // Joins the helper first, so no piece is still being hashed when Sha256::finish runs.
    stop();
    return hash_.finish();
}

// The order matters. It waits for the outstanding piece, sets stopping_ while the helper is
// blocked on ready_, wakes the helper, joins it, and then restores done_ to its idle, signalled
// state. A second call returns at once because thread_ is null.
void OverlappedSha256::stop() {
    if (!thread_) return;
    WaitForSingleObject(done_, INFINITE);
    stopping_ = true;
    SetEvent(ready_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    SetEvent(done_);
}

// Every failure returns a default FileHash: ok is false and the other fields are empty. The share
// flags let the file open while other processes write or delete it, which is why the
// before-and-after comparison exists.
FileHash hash_file(const std::wstring& path) {
    FileHash out;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return out;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    if (!stat_of(file.get(), size, written)) return out;
    Sha256 hash;
    // With nothrow new, an allocation failure gives a failed result instead of throwing.
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockBytes]);
    if (!hash.ok() || !block) return out;
    std::uint64_t read_total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block.get(), kBlockBytes, &got, nullptr)) return out;
        // ReadFile reports end of file as success with zero bytes read.
        if (got == 0) break;
        if (!hash.update({block.get(), got})) return out;
        read_total += got;
    }
    // Written while being read: the bytes hashed are no version of the file.
    std::uint64_t size_after = 0;
    std::uint64_t written_after = 0;
    // All three must match the snapshot taken before reading, including the count of bytes
    // actually hashed.
    if (!stat_of(file.get(), size_after, written_after) || size_after != size || written_after != written ||
        read_total != size) {
        return out;
    }
    out.sha256 = hash.finish();
    // ok also requires 64 characters, so an empty digest from a failed finish() leaves ok false.
    out.ok = out.sha256.size() == 64;
    out.size = size;
    out.written = written;
    // The 64-bit value is split back into its low and high DWORDs, in FILETIME field order, so
    // that unix_seconds can be reused.
    out.mtime = unix_seconds(FILETIME{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)});
    return out;
}

}  // namespace hub::core
