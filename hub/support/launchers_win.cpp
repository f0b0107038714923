/*
 * Fetches, checks and starts the two launcher programs, each on a thread of its own, posting
 * kMsgLauncher with a code and text as it goes. start takes the launcher's busy flag. run_launcher
 * re-uses the cached copy only while its signature holds, downloads otherwise, strips planted
 * files from the folder, and re-checks the signature while holding the file before starting it
 * unelevated. open_installed_mover prefers an installed copy, then a signed fetched one, and only
 * then starts the launcher.
 */
#include "hub/support/launchers_win.h"

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hub/core/launch_win.h"
#include "hub/core/signature_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/service/billing.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"
#include "hub/service/worker_exchange_win.h"
#include "hub/support/launchers.h"

namespace hub::support {

namespace {

// One flag per launcher. take_busy sets it and the job resets it to 0 after run_launcher returns,
// so a second start during a run returns false.
std::atomic<std::int32_t> g_support_running{0};
std::atomic<std::int32_t> g_mover_running{0};

// Widens unit by unit: wchar_t and char16_t both hold UTF-16 on Windows, so no conversion is
// needed.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string u16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::wstring local_app_data() {
    wchar_t path[MAX_PATH] = {};
    // A failed call or an empty path gives an empty string; run_launcher then returns without
    // posting anything.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)) || !path[0]) return {};
    return path;
}

bool exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory with the program's name counts as missing, so the program is fetched.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void say(std::int32_t code, const std::string& text) {
    (void)hub::core::post_text(nullptr, kMsgLauncher, static_cast<WPARAM>(code), hub::core::utf8_to_wide(text));
}

// Removes what Windows would load into the program from its folder instead of the system's own.
void remove_planted(const std::wstring& folder, std::u16string_view program) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // Only files are collected; subfolders are neither listed nor searched.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(u16(data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::u16string& name : planted_beside(names, program)) {
        const std::wstring path = folder + L"\\" + wide(name);
        // Read-only is cleared first because DeleteFileW refuses read-only files; neither call's
        // failure is checked.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

// The program held open for reading only: nobody can change or replace it between its check and
// its start.
struct HeldFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit HeldFile(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr)) {}
    ~HeldFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    [[nodiscard]] bool held() const { return handle != INVALID_HANDLE_VALUE; }
};

void run_launcher(Launcher launcher, bool force) {
    const LauncherNames names = launcher_names(launcher);
    const std::wstring base_folder =
        launcher == Launcher::Support ? local_app_data() : hub::core::app_context().data_folder;
    if (base_folder.empty()) return;
    const std::wstring folder = base_folder + L"\\" + wide(names.folder);
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\" + wide(names.file);
    const std::string domain =
        hub::service::service_domain(hub::core::cap_field(hub::core::current_service_url(), hub::service::kServiceUrlBytes));
    const std::int32_t failed = failure_code(launcher);

    // With force set, the cache is not looked at: needs_download returns true from force alone.
    const bool cached = !force && exists(file);
    bool cached_valid = false;
    if (cached) {
        // The hold lasts only for this check. A file that cannot be held counts as invalid and is
        // fetched again.
        const HeldFile held(file);
        cached_valid = held.held() && hub::core::signature_trusted(file);
    }
    const bool fetch = needs_download(force, cached, cached_valid);
    if (fetch) {
        say(kLaunchDownloading, launcher_text(launcher, kLaunchDownloading, domain));
        hub::service::DownloadOptions options;  // no token: the programs are public
        if (!hub::service::download_to_file(names.download_path, file, options)) {
            // A partial download is deleted so the next run does not take it for a cached copy.
            DeleteFileW(file.c_str());
            say(failed, launcher_text(launcher, failed, domain));
            return;
        }
    }
    // Runs after any download and before the final check, so the started program cannot load a
    // DLL, .local or .manifest placed beside it.
    remove_planted(folder, names.file);
    bool started = false;
    {
        // Held across both the signature check and the launch, so the checked file is the one
        // started.
        const HeldFile held(file);
        if (!held.held() || !hub::core::signature_trusted(file)) {
            // Checked as held: a file that fails is not left to be tried again.
        } else {
            const std::u16string command = quoted_command_line(u16(file));
            started = !command.empty() && hub::core::launch_unelevated(file, wide(command), folder);
            if (!started) {
                // A start failure keeps the file, since it passed its check, and posts the "Could
                // not start" text.
                say(failed, launcher_text(launcher, failed, domain, true));
                return;
            }
        }
    }
    // Reached only when the file could not be held or failed its signature check. It is deleted so
    // the next run downloads it again.
    if (!started) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
        say(failed, launcher_text(launcher, failed, domain));
        return;
    }
    say(kLaunchStarted, launcher_text(launcher, kLaunchStarted, domain));
}

bool start(std::atomic<std::int32_t>& running, Launcher launcher, bool force) {
    if (!hub::service::take_busy(running)) return false;
    // running is captured by reference; it names one of the namespace-scope flags, which outlive
    // the thread.
    auto job = [&running, launcher, force] {
        run_launcher(launcher, force);
        running.exchange(0);
    };
    return hub::service::run_on_thread(running, std::make_unique<decltype(job)>(std::move(job)));
}

}  // namespace

bool start_support_launcher(bool force) { return start(g_support_running, Launcher::Support, force); }

bool start_mover_launcher() { return start(g_mover_running, Launcher::Mover, false); }

void open_installed_mover() {
    std::vector<std::wstring> candidates;
    // Installed copies are opened without a signature check; the first candidate that exists wins.
    if (const std::wstring local = local_app_data(); !local.empty()) {
        candidates.push_back(local + L"\\TovixPCMover\\TovixPCMover.exe");
        candidates.push_back(local + L"\\Tovix\\PCMover\\TovixPCMover.exe");
    }
    const std::wstring fetched = hub::core::app_context().data_folder + L"\\bin\\Tovix-PC-Mover.exe";
    for (const std::wstring& path : candidates) {
        if (!exists(path)) continue;
        const std::wstring folder = path.substr(0, path.rfind(L'\\'));
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL);
        return;
    }
    // The empty check matters: with no data folder, fetched would be "\bin\..." at the root of the
    // current drive.
    if (!hub::core::app_context().data_folder.empty() && exists(fetched) && hub::core::signature_trusted(fetched)) {
        const std::wstring folder = fetched.substr(0, fetched.rfind(L'\\'));
        ShellExecuteW(nullptr, L"open", fetched.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL);
        return;
    }
    (void)start_mover_launcher();
}

}  // namespace hub::support
