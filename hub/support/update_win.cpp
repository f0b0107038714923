#include "hub/support/update_win.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hub/core/file_hash_win.h"
#include "hub/core/main_window_ref_win.h"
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

UpdateRestartHooks g_hooks;

void delete_file(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Puts the previous program back at the program path; a program path is never left empty.
void put_back(const std::wstring& program, const std::wstring& old) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(old.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        Sleep(200);
    }
    CopyFileW(old.c_str(), program.c_str(), FALSE);
}

// The restart failed: the previous program, the single-instance mutex and the tray icon come back.
void roll_back(const std::wstring& program, const std::wstring& old) {
    put_back(program, old);
    (void)hub::core::retake_instance_mutex();
    if (g_hooks.restore_tray_icon) g_hooks.restore_tray_icon();
}

// Moves the verified download into the program's place and starts it; ends this process once the
// new one holds the single-instance mutex. False (everything as it was, the download gone) when
// any step fails.
bool swap_and_restart(const std::wstring& download) {
    const std::wstring program = program_path();
    const std::u16string program16(program.begin(), program.end());
    const std::u16string old16 = previous_program_name(program16);
    const std::wstring old(old16.begin(), old16.end());
    delete_file(old);
    // A previous program that cannot go (held open) would make the aside move replace nothing.
    if (exists(old) || !MoveFileExW(program.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        delete_file(download);
        return false;
    }
    if (!MoveFileExW(download.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        put_back(program, old);
        delete_file(download);
        return false;
    }

    if (g_hooks.flush_hash_cache) g_hooks.flush_hash_cache();
    HWND window = hub::core::main_window();
    const bool hidden = window && !IsWindowVisible(window);
    const std::u16string line16 = restart_command_line(program16, hidden);
    std::wstring line(line16.begin(), line16.end());
    if (line.empty()) {
        put_back(program, old);
        return false;
    }
    if (g_hooks.remove_tray_icon) g_hooks.remove_tray_icon();
    hub::core::release_instance_mutex();
    const std::wstring folder = hub::core::app_context().data_folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        roll_back(program, old);
        return false;
    }
    CloseHandle(started.hThread);
    // The new build is the hub once it holds the mutex; one that ends first, or never takes it,
    // did not start.
    for (int waited = 0; waited < 20'000; waited += 100) {
        if (hub::core::instance_mutex_held_elsewhere()) {
            CloseHandle(started.hProcess);
            ExitProcess(0);
        }
        if (WaitForSingleObject(started.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    if (WaitForSingleObject(started.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hProcess);
    roll_back(program, old);
    return false;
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
    if (!swap_and_restart(*verified)) remember_failed(decision.release.sha256);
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

void set_update_restart_hooks(const UpdateRestartHooks& hooks) { g_hooks = hooks; }

}  // namespace hub::support
