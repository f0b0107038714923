#include "hub/support/update_win.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hub/core/file_hash_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/signature_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"
#include "hub/service/worker_exchange_win.h"
#include "hub/support/update.h"

namespace hub::support {

namespace {

std::atomic<std::int32_t> g_running{0};
std::mutex g_failed_mutex;
std::set<std::string> g_failed_digests;  // digests whose file failed this run, lower case

// The running program's file.
std::wstring program_path() {
    std::wstring path = hub::core::app_context().program_path;
    if (!path.empty()) return path;
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

void remember_failed(const std::string& digest) {
    std::lock_guard<std::mutex> guard(g_failed_mutex);
    g_failed_digests.insert(lower(digest));
}

// The first bytes of a file (at most two), empty when it cannot be read.
std::string first_bytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char bytes[2] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes, 2, &read, nullptr);
    CloseHandle(file);
    return ok ? std::string(bytes, read) : std::string();
}

// Downloads the release beside the program and checks it; the checked file's name, or nothing
// (then no file is left behind).
std::optional<std::wstring> fetch_and_verify(const Release& release, const std::string& base) {
    const std::wstring program = program_path();
    if (program.empty()) return std::nullopt;
    const std::u16string program16(program.begin(), program.end());
    const std::u16string name16 = update_download_name(program16, GetTickCount());
    const std::wstring download(name16.begin(), name16.end());
    const std::string url = update_download_url(release, base);
    hub::service::DownloadOptions options;
    options.use_token = sends_token_to(url, base);  // the transport also keeps it to the service's origin
    if (!hub::service::download_to_file(url, download, options)) return std::nullopt;
    const hub::core::FileHash hash = hub::core::hash_file(download);
    const bool matches = hash.ok && update_file_matches(hash.size, first_bytes(download), hash.sha256, release.sha256) &&
                         hub::core::signature_trusted(download);
    if (!matches) {
        SetFileAttributesW(download.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(download.c_str());
        return std::nullopt;
    }
    return download;
}

void run_check(bool manual) {
    const hub::core::Settings settings = hub::core::settings_copy();
    if (!manual && !settings.auto_update) return;
    const std::string base = hub::core::cap_field(hub::core::current_service_url(), hub::service::kServiceUrlBytes);
    const hub::service::Exchange manifest_answer = hub::service::call_api(kManifestQuery, std::nullopt, settings.sync_token);
    const std::optional<Release> manifest = manifest_release(manifest_answer.json());
    std::optional<Release> meta;
    bool meta_parsed = false;
    if (!manifest_suffices(manifest)) {
        const std::string meta_url = hub::core::cap_field(base + std::string(kMetaPath), 600);
        const hub::service::Exchange meta_answer = hub::service::call_api(meta_url, std::nullopt, {});
        meta = meta_release(meta_answer.json());
        meta_parsed = meta_answer.doc.has_value();
    }
    CheckContext context;
    context.manual = manual;
    if (const hub::core::FileHash running = hub::core::hash_file(program_path()); running.ok) {
        context.running_sha256 = running.sha256;
    }
    {
        std::lock_guard<std::mutex> guard(g_failed_mutex);
        context.failed_digests = g_failed_digests;
    }
    const CheckDecision decision =
        decide_update(manifest, manifest_answer.doc.has_value(), meta, meta_parsed, context);
    if (decision.outcome != CheckOutcome::Download) {
        if (manual) (void)hub::core::post_text(nullptr, kMsgUpdateText, 0, hub::core::utf8_to_wide(decision.text));
        return;
    }
    const std::optional<std::wstring> verified = fetch_and_verify(decision.release, base);
    if (!verified) {
        remember_failed(decision.release.sha256);
        return;
    }
    // Putting the new program in place and restarting into it land with the swap; until then the
    // verified file is not kept.
    DeleteFileW(verified->c_str());
}

}  // namespace

bool check_for_updates(bool manual) {
    if (!hub::service::take_busy(g_running)) return false;
    auto job = [manual] {
        run_check(manual);
        g_running.exchange(0);
    };
    return hub::service::run_on_thread(g_running, std::make_unique<decltype(job)>(std::move(job)));
}

bool update_check_running() { return g_running.load() != 0; }

}  // namespace hub::support
