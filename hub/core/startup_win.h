// The hub's start-up and shutdown around the main window: locks, data folder, settings,
// tokens, legacy migration, one-shot commands, the single instance and the start-up request.
//
// Steps owned by other modules (policy, shield, one-shot operations, transport, the user
// interface's resources) are reached through StartupHooks, which the program fills in, so the
// order of the sequence lives here while the dependencies point the right way.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "hub/core/command_line.h"

namespace hub::core {

inline constexpr wchar_t kMainWindowClass[] = L"TovixCloudNativeMainWndV400";
inline constexpr wchar_t kOlderWindowClasses[][32] = {L"TovixCloudNativeMainWndV300", L"TovixCloudNativeMainWndV290"};
inline constexpr wchar_t kShowMainWindowMessage[] = L"TovixCloudShowMainWnd";
inline constexpr wchar_t kIpcCommandMessage[] = L"TovixHubIpcCmdV500";
inline constexpr wchar_t kTaskbarCreatedMessage[] = L"TaskbarCreated";
inline constexpr wchar_t kSingleInstanceMutex[] = L"Local\\TovixCloudDesktopAppMutex";
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"TovixCloud";
inline constexpr wchar_t kAppName[] = L"Tovix Hub";
inline constexpr wchar_t kVersionLine[] = L"v5.4.1 \u2022 Build 510";
inline constexpr char kVersion[] = "5.4.1";
// Tests and developers may point the hub at another data folder.
inline constexpr wchar_t kDataDirOverride[] = L"TOVIX_HUB_DATA_DIR";

struct StartupHooks {
    void (*apply_policy_file)() = nullptr;                 // managed-device policy file
    void (*load_shield_state)() = nullptr;                 // shield state and built-in threat digests
    void (*save_shield_state)() = nullptr;                 // shield state, build markers, level policies
    int (*run_one_shot)(const OneShot& command) = nullptr;  // exit code of a one-shot command
    void (*flush_hash_cache)() = nullptr;                  // at shutdown, under the index lock
    void (*close_transport)() = nullptr;                   // the process-wide WinHTTP handle
    void (*release_ui_resources)() = nullptr;              // image list and GDI objects
};

// Process-wide values set during start-up and read afterwards.
struct AppContext {
    std::wstring program_path;
    std::wstring data_folder;
    std::wstring thumbs_folder;
    std::wstring config_file;
    std::wstring hash_cache_file;
    std::wstring local_index_file;
    UINT show_message = 0;      // "TovixCloudShowMainWnd"
    UINT taskbar_message = 0;   // "TaskbarCreated"
    UINT ipc_message = 0;       // "TovixHubIpcCmdV500"
    std::string device_label;   // UTF-8, at most 127 bytes
    std::string handoff_token;  // UTF-8, at most 255 bytes
    StartupRequest request;
};

[[nodiscard]] const AppContext& app_context();
// Puts the data folder (created when missing) and the names of the files in it into the context;
// start-up step 2, and tests that use a folder of their own.
void use_data_folder(const std::wstring& folder);

// Steps up to the main window. Returns the exit code when the process must end now: a one-shot
// command ran, or a second start handed its request to the running hub.
[[nodiscard]] std::optional<int> run_startup(const StartupHooks& hooks);

// The single-instance mutex around a self-update's restart: let go so the new build can take it,
// taken again when the restart fails; and whether another process holds it now.
void release_instance_mutex();
bool retake_instance_mutex();
[[nodiscard]] bool instance_mutex_held_elsewhere();

// After the message loop: flushes, closes and releases in order; returns exit_code.
int run_shutdown(const StartupHooks& hooks, int exit_code);

// The Run value "TovixCloud" that starts the hub at sign-in, for this program or the one given.
void set_autostart(bool on);
void set_autostart_for(const std::wstring& program_path, bool on);
// Removes a Run value from HKEY_CURRENT_USER and both views of HKEY_LOCAL_MACHINE.
void remove_run_value(const wchar_t* name);

// Deletes a file with a few attempts, falling back to deletion at the next restart.
void delete_file_patiently(const std::wstring& path, int attempts = 5, DWORD pause_ms = 120);

}  // namespace hub::core
