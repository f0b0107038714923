// Opening an on-demand file under Wine, against localcloud (TOVIX_LOCALCLOUD_URL): open_stub on the
// stub of a 256 MiB vault file (its opener does nothing), beside a bare WinHTTP loop that GETs the
// same download URL into a file with the same writes and the same flush. Open stub also hashes
// what it receives, for the hash cache. Best of three rounds taken in turns; prints MB/s and the
// ratio.
//
// On a virtual machine a lone thread that waits on the socket pays for each wake-up of its idle
// virtual CPU: the bare loop, which has no second thread, then reads slower than the hub, whose
// hash thread keeps a CPU busy (with a spinning thread beside it the same loop ran 227 MB/s).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hub/core/json.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/on_demand_win.h"
#include "hub/drive/stub_file.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;

double mb_per_s(std::int64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

std::string text_of(const hub::core::JsonNode* node, const char* key) {
    return std::string(hub::core::json_get_string(node, key, ""));
}

// The plain job: GET with the bearer token, read in the same pieces and written to the file in
// the same writes as the hub's, flushed and closed; the size written. The session is opened once,
// as the hub's is.
std::int64_t bare_download(HINTERNET session, const std::wstring& url, const std::string& token,
                           const std::wstring& target) {
    const auto cracked = hub::service::crack_url(url);
    if (!cracked) return 0;
    const std::wstring host(cracked->host.begin(), cracked->host.end());
    const std::wstring path(cracked->path.begin(), cracked->path.end());
    HINTERNET connection = WinHttpConnect(session, host.c_str(), cracked->port, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, nullptr, nullptr,
                                           cracked->secure ? WINHTTP_FLAG_SECURE : 0);
    const std::wstring header = L"Authorization: Bearer " + hub::core::utf8_to_wide(token);
    std::int64_t total = 0;
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE &&
        WinHttpSendRequest(request, header.c_str(), static_cast<DWORD>(-1), nullptr, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        const std::unique_ptr<char[]> buffer(new char[hub::service::kDownloadWriteBytes]);
        for (bool more = true; more;) {
            DWORD held = 0, read = 0;
            while (held + hub::service::kDownloadPieceBytes <= hub::service::kDownloadWriteBytes) {
                more = WinHttpReadData(request, buffer.get() + held, static_cast<DWORD>(hub::service::kDownloadPieceBytes), &read) &&
                       read > 0;
                if (!more) break;
                held += read;
            }
            DWORD written = 0;
            if (held > 0 && (!WriteFile(file, buffer.get(), held, &written, nullptr) || written != held)) break;
            total += written;
        }
        FlushFileBuffers(file);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    return total;
}

std::int64_t file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main() {
    const char* base = std::getenv("TOVIX_LOCALCLOUD_URL");
    if (!base || !*base) {
        std::fprintf(stderr, "stub_win_bench: run through tools/with-localcloud\n");
        return 2;
    }
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().service_url = base;
    }
    // A fresh account holding one generated 256 MiB file.
    const auto account = hub::service::post_json_without_token(
        "/_test/accounts", R"({"email":"stub.bench@example.com","name":"Stub Bench"})", nullptr);
    const auto account_doc = account ? hub::core::json_parse_document(*account) : std::nullopt;
    const std::string token = account_doc ? text_of(&account_doc->root(), "token") : std::string();
    if (token.empty()) {
        std::fprintf(stderr, "stub_win_bench: no test account\n");
        return 1;
    }
    const auto file = hub::service::post_json_without_token(
        "/_test/files", R"({"token":")" + token + R"(","rel_path":"/Bench/large.bin","size":)" + std::to_string(kFileBytes) + "}", nullptr);
    const auto file_doc = file ? hub::core::json_parse_document(*file) : std::nullopt;
    const hub::core::JsonNode* item = file_doc ? hub::core::json_lookup(&file_doc->root(), "file") : nullptr;
    const std::string file_uid = text_of(item, "file_uid");
    const std::string sha256 = text_of(item, "sha256");
    if (file_uid.empty()) {
        std::fprintf(stderr, "stub_win_bench: the vault file was not made\n");
        return 1;
    }
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().sync_token = token;
        hub::core::settings_block().account_uid = text_of(hub::core::json_lookup(&account_doc->root(), "account"), "account_uid");
    }

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"tovix-stub-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring target = folder + L"\\large.bin";
    const std::wstring bare_target = folder + L"\\bare.bin";
    const std::wstring url = hub::service::build_url("action=download&file_uid=" + file_uid);
    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);

    hub::drive::OnDemandHooks hooks;
    hooks.open = [](const std::wstring&) { return true; };
    hooks.notice = [](std::wstring_view, std::wstring_view text, bool) {
        std::fprintf(stderr, "stub_win_bench: %s\n", hub::core::wide_to_utf8(std::wstring(text)).c_str());
    };
    Clock::duration hub_best = Clock::duration::max(), bare_best = Clock::duration::max();
    bool ok = true;
    const auto hub_round = [&] {
        DeleteFileW(target.c_str());
        ok = ok && hub::drive::write_stub(target, {file_uid, "/Bench/large.bin", "large.bin", kFileBytes, sha256});
        const auto start = Clock::now();
        ok = ok && hub::drive::open_stub(target + L".tovixcloud", hooks) == 0;
        hub_best = std::min(hub_best, Clock::now() - start);
        ok = ok && file_size(target) == kFileBytes;
    };
    const auto bare_round = [&] {
        const auto start = Clock::now();
        ok = ok && bare_download(session, url, token, bare_target) == kFileBytes;
        bare_best = std::min(bare_best, Clock::now() - start);
        DeleteFileW(bare_target.c_str());
    };
    // Turns alternate which side goes first, so that neither always meets the other's writes
    // still on their way to the disk.
    for (int round = 0; round < 3 && ok; ++round) {
        if (round % 2 == 0) {
            hub_round();
            bare_round();
        } else {
            bare_round();
            hub_round();
        }
    }
    WinHttpCloseHandle(session);
    DeleteFileW(target.c_str());
    RemoveDirectoryW(folder.c_str());
    if (!ok) {
        std::fprintf(stderr, "stub_win_bench: a download failed\n");
        return 1;
    }
    const double hub = mb_per_s(kFileBytes, hub_best), bare = mb_per_s(kFileBytes, bare_best);
    std::printf("open stub 256 MiB: hub open_stub %.1f MB/s, bare WinHTTP loop into a file %.1f MB/s, ratio %.2f\n", hub,
                bare, hub / bare);
    return 0;
}
