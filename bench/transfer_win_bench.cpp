// Transfer figures over loopback against localcloud (TOVIX_LOCALCLOUD_URL): the hub's download
// into a file and upload through a request, each beside a bare WinHTTP loop over the same URL,
// which is as fast as the platform goes. Prints MB/s and the ratios.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;
// 256 MiB to download and 64 MiB to upload. mb_per_s divides by 1e6, so the printed MB/s are
// decimal megabytes.
constexpr std::size_t kDownloadBytes = std::size_t{256} << 20;
constexpr std::size_t kUploadBytes = std::size_t{64} << 20;

double mb_per_s(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// GET (or POST of body) with nothing but WinHTTP: read everything, keep nothing.
std::size_t bare_exchange(const std::wstring& url, const std::string* body) {
    const auto cracked = hub::service::crack_url(url);
    if (!cracked) return 0;
    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    const std::wstring host(cracked->host.begin(), cracked->host.end());
    const std::wstring path(cracked->path.begin(), cracked->path.end());
    HINTERNET connection = WinHttpConnect(session, host.c_str(), cracked->port, 0);
    HINTERNET request = WinHttpOpenRequest(connection, body ? L"POST" : L"GET", path.c_str(), nullptr, nullptr,
                                           nullptr, cracked->secure ? WINHTTP_FLAG_SECURE : 0);
    std::size_t total = 0;
    // The full body length is declared at send time, so WinHTTP expects exactly that many bytes
    // through WinHttpWriteData.
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (WinHttpSendRequest(request, nullptr, 0, nullptr, 0, length, 0)) {
        bool ok = true;
        // Writes at most 1 MiB per call. A call that fails or writes nothing ends the loop, so it
        // cannot spin without moving forward.
        for (std::size_t sent = 0; body && sent < body->size() && ok;) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(body->size() - sent, 1 << 20));
            ok = WinHttpWriteData(request, body->data() + sent, piece, &written) && written > 0;
            sent += written;
            total += written;
        }
        if (ok && WinHttpReceiveResponse(request, nullptr)) {
            std::vector<char> buffer(1 << 16);
            DWORD read = 0;
            while (WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) && read > 0) {
                // A POST's answer is read to the end but not counted, so the total for an upload
                // is only the bytes of the body.
                if (!body) total += read;
            }
        }
    }
    // Closes the handles in the reverse order of opening: request, then connection, then session.
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return total;
}

}  // namespace

int main() {
    const char* base = std::getenv("TOVIX_LOCALCLOUD_URL");
    if (!base || !*base) {
        std::fprintf(stderr, "transfer_win_bench: run through tools/with-localcloud\n");
        return 2;
    }
    {
        // Points the hub at localcloud under the state lock before any transfer.
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().service_url = base;
    }
    const std::string download_query = "/_test/bytes?size=" + std::to_string(kDownloadBytes);
    const std::wstring download_url = hub::service::build_url(download_query);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring target = std::wstring(temp) + L"tovix-bench-download.bin";

    // Each figure is the best of a few runs, taken in turns so that both sides meet the same
    // machine load.
    bool downloaded = true, uploaded = true;
    // Both counts start at the expected size and keep the smallest run, so one short run makes the
    // check below fail.
    std::size_t bare_read = kDownloadBytes, bare_sent = kUploadBytes;
    auto best = [](Clock::duration& slot, Clock::duration value) { slot = std::min(slot, value); };
    Clock::duration hub_download = Clock::duration::max(), bare_download = Clock::duration::max();
    // Each round times the hub and then the bare loop on the same URL, and both keep their best
    // time. Once downloaded is false, later hub calls are skipped, and the check below stops the
    // run before any figure is printed.
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        downloaded = downloaded && hub::service::download_to_file(download_query, target, false, nullptr);
        best(hub_download, Clock::now() - start);
        // Removing the file makes each round's download write a new target.
        DeleteFileW(target.c_str());
        start = Clock::now();
        bare_read = std::min(bare_read, bare_exchange(download_url, nullptr));
        best(bare_download, Clock::now() - start);
    }

    // A 64 MiB body of the letter 'u', sent as it is by both sides.
    const std::string body(kUploadBytes, 'u');
    hub::service::Request request;
    request.verb = L"POST";
    request.url = "/_test/sink";
    request.body = body;
    request.content_type = L"application/octet-stream";
    Clock::duration hub_upload = Clock::duration::max(), bare_upload = Clock::duration::max();
    // Three rounds for the upload against two for the download, taken in turns in the same way.
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        uploaded = uploaded && hub::service::send_request(request).has_value();
        best(hub_upload, Clock::now() - start);
        start = Clock::now();
        bare_sent = std::min(bare_sent, bare_exchange(hub::service::build_url("/_test/sink"), &body));
        best(bare_upload, Clock::now() - start);
    }

    // No figures are printed unless every hub call succeeded and every bare exchange moved the
    // full byte count.
    if (!downloaded || bare_read != kDownloadBytes || !uploaded || bare_sent != kUploadBytes) {
        std::fprintf(stderr, "transfer_win_bench: a transfer failed\n");
        return 1;
    }
    // Each ratio is hub speed over bare speed, so a value below 1 means the hub was slower.
    const double hd = mb_per_s(kDownloadBytes, hub_download), bd = mb_per_s(kDownloadBytes, bare_download);
    const double hu = mb_per_s(kUploadBytes, hub_upload), bu = mb_per_s(kUploadBytes, bare_upload);
    std::printf("download 256 MiB: hub download_to_file %.1f MB/s, bare WinHTTP read loop %.1f MB/s, ratio %.2f\n",
                hd, bd, hd / bd);
    std::printf("upload    64 MiB: hub send_request     %.1f MB/s, bare WinHttpWriteData  %.1f MB/s, ratio %.2f\n",
                hu, bu, hu / bu);
    return 0;
}
