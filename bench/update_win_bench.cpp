// The update's heavy steps on a 32 MiB signed program served by localcloud, each beside its bare
// equivalent in the same run: the download (goal: at least 0.9x a plain WinHTTP loop into a
// file), the SHA-256 of the file (goal: at least 0.95x BCrypt fed the same 64 KiB blocks), and the
// Authenticode check, printed as a ratio to one BCrypt pass. Memory: the peak working set before
// and after (goal: flat, far below the file's size). Best of 3.
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/core/file_hash_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/signature_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_of_3(F f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Reads the peak working set, which never goes down. Comparing it before and after shows whether
// the downloads and hashing pushed memory above the level already reached by reading the program.
std::size_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

// Reads the whole file into a string in reads of at most 1 MiB. A missing file gives an empty
// string. After a short read, the string is cut to the bytes actually read.
std::string read_all(const std::wstring& path) {
    std::string out;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    out.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    std::size_t at = 0;
    while (at < out.size() && ReadFile(file, out.data() + at, static_cast<DWORD>(std::min<std::size_t>(out.size() - at, 1 << 20)),
                                       &read, nullptr) && read > 0) {
        at += read;
    }
    CloseHandle(file);
    out.resize(at);
    return out;
}

// A plain WinHTTP GET into a file, 64 KiB at a time.
bool bare_download(const std::wstring& host, INTERNET_PORT port, const std::wstring& path, const std::wstring& target) {
    // No proxy and no secure flag: a plain request over loopback.
    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connect = session ? WinHttpConnect(session, host.c_str(), port, 0) : nullptr;
    HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", path.c_str(), nullptr, nullptr, nullptr, 0) : nullptr;
    bool ok = request && WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(request, nullptr);
    // CREATE_ALWAYS truncates the target, so each of the three runs writes the file from empty.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<char> buffer(64 * 1024);
    // Stops at the end of the body (a read of 0 bytes) or when a read fails. Only a failed read
    // makes the result false.
    while (ok) {
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) ok = false;
        if (!ok || read == 0) break;
        DWORD written = 0;
        WriteFile(file, buffer.data(), read, &written, nullptr);
    }
    CloseHandle(file);
    for (HINTERNET h : {request, connect, session}) {
        if (h) WinHttpCloseHandle(h);
    }
    return ok;
}

// BCrypt's SHA-256 of the file, fed the same 64 KiB blocks.
std::string bcrypt_sha256(const std::wstring& path) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD read = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0) {
        BCryptHashData(hash, buffer.data(), read, 0);
    }
    CloseHandle(file);
    unsigned char digest[32] = {};
    BCryptFinishHash(hash, digest, 32, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    // Lowercase hex with the high nibble first, two characters per byte; for example, byte 0xA5
    // becomes "a5". This matches the form compared against the hub's sha256.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

int main() {
    const char* cloud = std::getenv("TOVIX_LOCALCLOUD_URL");
    // Unlike the transfer bench, an empty variable is not rejected here; only an unset one stops
    // the run.
    if (!cloud) {
        std::printf("run through tools/with-localcloud (tools/bench.sh does)\n");
        return 1;
    }
    const std::string base = cloud;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    // Cuts the module path at its last backslash to get the folder that holds the executable.
    folder.resize(folder.rfind(L'\\'));
    const std::wstring program = folder + L"\\signed\\big_signed.exe";
    const std::string bytes = read_all(program);
    // Refuses to run if the program could not be read or is smaller than 32 MiB. read_all gives an
    // empty string for a missing file, so both cases show up here.
    if (bytes.size() < (32u << 20)) {
        std::printf("the signed 32 MiB program is missing: %ls\n", program.c_str());
        return 1;
    }
    // Gives the hub a data folder next to the executable before any of its steps run.
    hub::core::use_data_folder(folder + L"\\update_bench_data");
    {
        // Uploads the program's bytes to localcloud under the name Big.exe. Both downloads then
        // fetch it from /downloads/Big.exe.
        const std::string url = base + "/_test/downloads?name=Big.exe";
        std::int32_t status = 0;
        hub::service::Request request;
        request.verb = L"POST";
        request.url = url;
        request.body = bytes;
        request.content_type = L"application/octet-stream";
        request.status = &status;
        // Requires both a response and HTTP status 200. A failed send leaves status at 0, and that
        // value is printed.
        if (!hub::service::send_request(request) || status != 200) {
            std::printf("could not serve the program (status %d)\n", status);
            return 1;
        }
    }
    // Taken after the program has been read and served, so the peak already includes one copy of
    // the 32 MiB in memory.
    const std::size_t peak_before = peak_working_set();
    const std::wstring target = folder + L"\\update_bench_download.exe";
    const std::wstring bare_target = folder + L"\\update_bench_bare.exe";
    const std::string url = base + "/downloads/Big.exe";
    const auto cracked = hub::service::crack_url(hub::core::utf8_to_wide(url));
    if (!cracked) return 1;
    const std::wstring host(cracked->host.begin(), cracked->host.end());
    const std::wstring path(cracked->path.begin(), cracked->path.end());

    // The two downloads write to different files, so the hash and signature steps below all run on
    // the hub's own download.
    const double ours = best_of_3([&] { (void)hub::service::download_to_file(url, target, false, nullptr); });
    const double bare = best_of_3([&] { (void)bare_download(host, cracked->port, path, bare_target); });
    std::string our_digest, bcrypt_digest;
    // Both hashes read the same file. The printed line reports whether the two hex strings match.
    const double hash_ours = best_of_3([&] { our_digest = hub::core::hash_file(target).sha256; });
    const double hash_bcrypt = best_of_3([&] { bcrypt_digest = bcrypt_sha256(target); });
    bool trusted = false;
    // The signature check runs on the downloaded copy, so a broken download also shows up as "NOT
    // trusted".
    const double signature = best_of_3([&] { trusted = hub::core::signature_trusted(target); });
    const std::size_t peak_after = peak_working_set();

    const double mib = static_cast<double>(bytes.size()) / (1 << 20);
    // Both downloads move the same bytes, so bare time over our time equals our speed over plain
    // speed.
    std::printf("download of %.1f MiB: ours %.0f ms (%.0f MiB/s), plain WinHTTP %.0f ms: ours / plain speed = %.2fx (goal at least 0.9x)\n",
                mib, ours * 1000, mib / ours, bare * 1000, bare / ours);
    std::printf("SHA-256: ours %.0f ms, BCrypt %.0f ms: ours / BCrypt speed = %.2fx (goal at least 0.95x); digests %s\n",
                hash_ours * 1000, hash_bcrypt * 1000, hash_bcrypt / hash_ours, our_digest == bcrypt_digest ? "agree" : "DIFFER");
    // The signature time is shown as a multiple of one BCrypt hashing pass over the same file.
    std::printf("signature check: %.0f ms = %.2fx one BCrypt pass; %s\n", signature * 1000, signature / hash_bcrypt,
                trusted ? "trusted" : "NOT trusted");
    std::printf("peak working set: %.1f MiB before the downloads (the program read once to serve it), %.1f MiB after\n",
                peak_before / 1048576.0, peak_after / 1048576.0);
    DeleteFileW(target.c_str());
    DeleteFileW(bare_target.c_str());
    return 0;
}
