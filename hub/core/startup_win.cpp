/*
 * Brings the hub process up and takes it down again: run_startup fills the shared context, loads
 * and adjusts the settings, settles the sync and hand-over tokens, and then either ends the
 * process early or lets it go on. run_shutdown and end_early undo that work. The order matters:
 * the data folder must be chosen before config.json is loaded, defaults must be set before the
 * load, and the seed, policy and rules each act on what the step before left. Settings change only
 * under the state lock, and each change made here is followed by save_settings.
 */
#include "hub/core/startup_win.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "hub/core/handles_win.h"
#include "hub/core/legacy_migration_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"

namespace hub::core {

namespace {

// Filled during run_startup and read elsewhere through app_context; the message ids, request and
// handoff token live here.
AppContext g_app;
// Held from the single-instance check until shutdown or release_instance_mutex; an empty handle
// means this process holds no handle to the name.
UniqueKernel g_instance_mutex;
// Set only when CoInitializeEx succeeded, so end_early uninitialises COM only in that case and
// only once.
bool g_com_ready = false;

constexpr wchar_t kFendrixKey[] = L"Software\\Tovix\\Fendrix";
constexpr wchar_t kSupportKey[] = L"Software\\Tovix\\Support";
constexpr wchar_t kSupportKeyMachine[] = L"SOFTWARE\\Tovix\\Support";

// Keeps the prefix wide_prefix_length allows for 259 units, matching the 260-unit buffers used
// beside it.
std::wstring cap_wide(std::wstring text) {
    text.resize(wide_prefix_length(text, 259));
    return text;
}

// A bare name gives an empty folder, so a path built from it, such as the seed's, becomes
// "\seed-config.json".
std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// GetModuleFileNameW returns the full buffer size when it had to cut the path, so n >= 260 gives
// an empty path rather than a truncated one.
std::wstring own_program_path() {
    std::vector<wchar_t> buffer(260);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    return std::wstring(buffer.data(), n);
}

// The override counts only when it fits: 0 means unset, and 260 or more means it did not fit the
// buffer. Next comes the local app-data folder plus TovixCloud, and last the program's own folder.
std::wstring data_folder_for(const std::wstring& program_path) {
    wchar_t override_dir[260] = {};
    const DWORD n = GetEnvironmentVariableW(kDataDirOverride, override_dir, 260);
    if (n > 0 && n < 260) return override_dir;
    wchar_t local[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)) && local[0]) {
        return cap_wide(std::wstring(local) + L"\\TovixCloud");
    }
    return folder_of(program_path);
}

// The name is converted with a 128-byte limit; an empty name or an empty conversion falls back to
// Windows-PC.
std::string device_label() {
    wchar_t name[64] = {};
    DWORD size = 64;
    if (GetComputerNameW(name, &size) && name[0]) {
        std::string label = wide_to_utf8(name, 128);
        if (!label.empty()) return label;
    }
    return "Windows-PC";
}

// Registry text as UTF-8, at most capacity bytes; empty when missing.
std::string read_token(HKEY root, const wchar_t* key, const wchar_t* name) {
    // Every token read here uses the same 256-byte capacity.
    return reg_read_text_utf8(root, key, name, 256);
}

void apply_seed_config(const std::wstring& program_path) {
    const std::wstring seed = folder_of(program_path) + L"\\seed-config.json";
    const std::optional<std::string> text = read_whole_file(seed);
    if (!text) return;
    if (auto doc = json_parse_document(*text)) {
        if (doc->root().is_object()) load_settings_object(doc->root(), true);
        // This save also runs when the root was not an object and nothing was applied.
        save_settings();
    }
    // A seed is used once, also when it could not be read as settings.
    delete_file_patiently(seed);
}

// reconcile_sync_token decides which side wins. Either the registry is rewritten from the block's
// token, or the registry's token is taken into the block and saved; otherwise nothing changes.
void reconcile_token_with_registry() {
    const std::string config_token = current_sync_token();
    const std::string registry = wide_to_utf8(reg_read_text(kCloudKey, kSyncTokenValue, 300), 300);
    const TokenReconcile r = reconcile_sync_token(config_token, registry);
    if (r.write_registry) {
        reg_write_text(kCloudKey, kSyncTokenValue, utf8_to_wide(config_token, 300));
    } else if (!r.take_token.empty()) {
        {
            // Taken in as config.json would have been: the account joins the saved list too.
            Lock lock(state_lock());
            settings_block().sync_token = cap_field(r.take_token, field::kSyncToken);
            record_active_account(settings_block());
        }
        save_settings();
    }
}

// Sources are read in priority order. The per-user support token is read only when the Fendrix
// token lacks both accepted prefixes, and the machine-wide one only when the per-user token also
// lacks "tvp_".
void take_handoff_token() {
    const std::string auth = read_token(HKEY_CURRENT_USER, kFendrixKey, L"AuthToken");
    std::string care_user, care_machine;
    if (!(auth.starts_with("tvp_") || auth.starts_with("tvcl_"))) {
        care_user = read_token(HKEY_CURRENT_USER, kSupportKey, L"CareAuthToken");
        if (!care_user.starts_with("tvp_")) care_machine = read_token(HKEY_LOCAL_MACHINE, kSupportKeyMachine, L"CareAuthToken");
    }
    const HandoffChoice choice = choose_handoff(auth, care_user, care_machine, !current_sync_token().empty());
    // Kept even when sign_in is false, so later code can see what was handed over.
    g_app.handoff_token = choice.handoff_token;
    if (choice.sign_in) {
        {
            Lock lock(state_lock());
            settings_block().sync_token = cap_field(choice.handoff_token, field::kSyncToken);
            record_active_account(settings_block());
        }
        save_settings();
    }
}

// The managed flag and sign-in state are read under the lock, which is released for focus_change
// and taken again to apply the change; the save runs only when there was a change.
void apply_focus_group() {
    bool managed = false, signed_in = false;
    {
        Lock lock(state_lock());
        managed = settings_block().is_b2b_managed;
        signed_in = !settings_block().sync_token.empty();
    }
    const std::optional<FocusChange> change = focus_change(g_app.request, managed, signed_in);
    if (!change) return;
    {
        Lock lock(state_lock());
        // The managed flag is only ever switched on here.
        if (change->set_managed) settings_block().is_b2b_managed = true;
        if (!change->entry_focus.empty()) settings_block().entry_focus = change->entry_focus;
    }
    save_settings();
}

// Arguments after the program name, each in UTF-8; an empty list when CommandLineToArgvW fails.
std::vector<std::string> argument_list() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(wide_to_utf8(argv[i]));
    LocalFree(argv);
    return args;
}

// The argument string the process received: the command line after the program's name.
std::string argument_string() {
    // A quoted program name ends at the next quote (or at the line's end when unclosed), an
    // unquoted one at the first space or tab. For example, "C:\A B\hub.exe"  --x gives "--x" once
    // the blanks are skipped.
    std::wstring_view line = GetCommandLineW();
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        const std::size_t close = line.find(L'"', 1);
        i = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    return wide_to_utf8(line.substr(i));
}

// The current window class is tried first, then each older class in turn, so a running older build
// also gets the request.
HWND find_running_hub() {
    if (HWND w = FindWindowW(kMainWindowClass, nullptr)) return w;
    for (const auto& older : kOlderWindowClasses) {
        if (HWND w = FindWindowW(older, nullptr)) return w;
    }
    return nullptr;
}

// A zero message id, meaning registration failed, sends nothing.
void forward_to_running_hub() {
    const Forward f = decide_forward(g_app.request, g_app.ipc_message != 0);
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    switch (f.kind) {
        case Forward::Kind::Nothing:
            return;
        case Forward::Kind::ShowWindow:
            message = g_app.show_message;
            break;
        case Forward::Kind::IpcCommand:
            message = g_app.ipc_message;
            wparam = f.bits;
            // The command's bits travel in wParam and its level in lParam.
            lparam = f.level;
            break;
    }
    if (message == 0) return;
    HWND target = find_running_hub();
    if (target) {
        DWORD pid = 0;
        GetWindowThreadProcessId(target, &pid);
        // Allows the running hub to bring its window to the front, which the foreground rules
        // would otherwise refuse it.
        if (pid) AllowSetForegroundWindow(pid);
        PostMessageW(target, message, wparam, lparam);
    } else {
        // With no window found, the message is broadcast to all top-level windows.
        PostMessageW(HWND_BROADCAST, message, wparam, lparam);
    }
}

// Deletes the program's ".old" file, clearing its attributes before each try. Up to six tries run
// 200 ms apart, and a file already gone ends the loop.
void remove_updater_leftover(const std::wstring& program_path) {
    if (program_path.empty()) return;
    const std::wstring old = program_path + L".old";
    if (GetFileAttributesW(old.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    for (int attempt = 0; attempt < 6; ++attempt) {
        SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(old.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
        Sleep(200);
    }
}

// Used on both early exits and at shutdown; the flag makes a second call do nothing.
void end_early() {
    if (g_com_ready) CoUninitialize();
    g_com_ready = false;
}

}  // namespace

const AppContext& app_context() { return g_app; }

// Must run before load_config_file and save_settings, which use the config path set at its end.
// The folder is created first and failures are ignored.
void use_data_folder(const std::wstring& folder) {
    g_app.data_folder = folder;
    create_folder_with_parents(g_app.data_folder);
    g_app.thumbs_folder = g_app.data_folder + L"\\thumbs";
    g_app.config_file = g_app.data_folder + L"\\config.json";
    g_app.hash_cache_file = g_app.data_folder + L"\\stat_hash_cache.tsv";
    g_app.local_index_file = g_app.data_folder + L"\\synced_local_index.tsv";
    set_config_path(g_app.config_file);
}

// Returns an exit code when the process should end now (a one-shot command, or another instance is
// running), or nothing when the hub goes on.
std::optional<int> run_startup(const StartupHooks& hooks) {
    // 1. Messages, locks, COM, own path.
    g_app.show_message = RegisterWindowMessageW(kShowMainWindowMessage);
    g_app.taskbar_message = RegisterWindowMessageW(kTaskbarCreatedMessage);
    g_app.ipc_message = RegisterWindowMessageW(kIpcCommandMessage);
    create_locks();
    g_com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    g_app.program_path = own_program_path();

    // 2. Data folder and the file names in it.
    use_data_folder(data_folder_for(g_app.program_path));

    // 3-5. Settings: defaults, config.json, the theme value, the one-time seed.
    {
        Lock lock(state_lock());
        // Defaults come first, so config.json overrides only what it holds, and an unusable file
        // leaves the defaults.
        settings_block() = Settings{};
    }
    // The result is not checked here; a damaged or unusable file reports itself through an
    // activity note.
    load_config_file();
    read_theme();
    // Applied after config.json, so the seed's values are laid over the loaded ones.
    apply_seed_config(g_app.program_path);

    // 6. The service base URL without trailing slashes.
    {
        Lock lock(state_lock());
        settings_block().service_url = trim_service_url(settings_block().service_url);
    }

    // 7. Managed-device policy.
    if (hooks.apply_policy_file) hooks.apply_policy_file();

    // 8. Rules.
    {
        Lock lock(state_lock());
        Settings& s = settings_block();
        // Runs after the policy hook, so values the policy set also pass through the rules.
        s.drive_letter = drive_letter_rule(s.drive_letter);
        s.backup_interval_min = interval_rule(s.backup_interval_min);
    }

    // 9-10. Sync token, device label, hand-over tokens.
    reconcile_token_with_registry();
    g_app.device_label = device_label();
    take_handoff_token();

    // 11-13. Shield state, legacy programs, build markers.
    if (hooks.load_shield_state) hooks.load_shield_state();
    migrate_legacy_programs(g_app.program_path, g_app.data_folder);
    if (hooks.save_shield_state) hooks.save_shield_state();

    // 14. One-shot commands run beside a running hub and end the process.
    const std::vector<std::string> args = argument_list();
    if (const std::optional<OneShot> command = find_one_shot(args)) {
        // Without a hook, a one-shot command ends with code 1.
        const int code = hooks.run_one_shot ? hooks.run_one_shot(*command) : 1;
        if (hooks.close_transport) hooks.close_transport();
        end_early();
        return code;
    }

    // 15. Start options.
    const std::string line = wide_to_utf8(GetCommandLineW());
    g_app.request = parse_startup_request(line, argument_string());

    // 16. Single instance. A second start hands its focus group over with the rest of its request:
    // saved from here, it would be undone by the running hub's next save.
    g_instance_mutex.reset(CreateMutexW(nullptr, FALSE, kSingleInstanceMutex));
    // ERROR_ALREADY_EXISTS means another process created the name first: this start forwards its
    // request, drops its handle and exits with 0.
    if (g_instance_mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        forward_to_running_hub();
        g_instance_mutex.reset();
        end_early();
        return 0;
    }
    apply_focus_group();

    // 17-19.
    reg_write_number(kCloudKey, kInstalledBuildValue, kBuildNumber);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    remove_updater_leftover(g_app.program_path);
    return std::nullopt;
}

void release_instance_mutex() { g_instance_mutex.reset(); }

// CreateMutexW also opens a name another process already holds, so this returns true in that case
// too.
bool retake_instance_mutex() {
    if (g_instance_mutex) return true;
    g_instance_mutex.reset(CreateMutexW(nullptr, FALSE, kSingleInstanceMutex));
    return static_cast<bool>(g_instance_mutex);
}

// Meaningful only while this process has no handle; the name existing at all then means another
// process keeps it open.
bool instance_mutex_held_elsewhere() {
    if (g_instance_mutex) return false;
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutex);
    if (!other) return false;
    CloseHandle(other);
    return true;
}

// The hash cache is flushed under the index lock before the transport and UI are closed; the
// instance mutex is released just before COM is ended.
int run_shutdown(const StartupHooks& hooks, int exit_code) {
    if (!g_app.hash_cache_file.empty() && hooks.flush_hash_cache) {
        Lock lock(index_lock());
        hooks.flush_hash_cache();
    }
    if (hooks.close_transport) hooks.close_transport();
    if (hooks.release_ui_resources) hooks.release_ui_resources();
    g_instance_mutex.reset();
    end_early();
    return exit_code;
}

void set_autostart(bool on) { set_autostart_for(g_app.program_path, on); }

// The Run value gets autostart_command's text capped at 291 units. Turning autostart off, or an
// empty path, removes the value instead.
void set_autostart_for(const std::wstring& program_path, bool on) {
    if (on && !program_path.empty()) {
        reg_write_text(kRunKey, kRunValue, utf8_to_wide(autostart_command(wide_to_utf8(program_path)), 291));
        return;
    }
    remove_run_value(kRunValue);
}

// Covers the per-user Run key and both the 64-bit and 32-bit views of the machine Run key;
// failures, such as missing rights there, are silent.
void remove_run_value(const wchar_t* name) {
    reg_delete_value(HKEY_CURRENT_USER, kRunKey, name);
    reg_delete_value(HKEY_LOCAL_MACHINE, kRunKey, name, KEY_WOW64_64KEY);
    reg_delete_value(HKEY_LOCAL_MACHINE, kRunKey, name, KEY_WOW64_32KEY);
}

// Pauses only between tries. When every try fails, the file is scheduled for deletion at the next
// restart.
void delete_file_patiently(const std::wstring& path, int attempts, DWORD pause_ms) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    for (int i = 0; i < attempts; ++i) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(path.c_str())) return;
        if (i + 1 < attempts) Sleep(pause_ms);
    }
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace hub::core
