// The hub's main window: its class, creation and placement, the mode it starts in, the system
// messages, the registered messages from other hub processes, the worker result messages, the
// timers, and close-to-tray. Closing hides the window; the tray's Exit (command 2108) ends the hub.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::ui {

inline constexpr UINT kCmdExit = 2108;
inline constexpr int kActivityLogId = 1245;

// Timers of the main window.
inline constexpr UINT_PTR kTimerBackup = 4001;
inline constexpr UINT_PTR kTimerPolicyAndUpdate = 4002;
inline constexpr UINT_PTR kTimerStartupWork = 4003;
inline constexpr UINT_PTR kTimerPaymentWatch = 4004;
inline constexpr UINT_PTR kTimerFirstBackup = 4005;
inline constexpr UINT_PTR kTimerPolicyFileAndSync = 4006;
inline constexpr UINT_PTR kTimerSyncAfterChange = 4007;
inline constexpr UINT_PTR kTimerGuardSweep = 4020;
inline constexpr UINT_PTR kTimerShieldReport = 4021;
inline constexpr UINT_PTR kTimerBrowserPoll = 4025;
inline constexpr int kHotKeyPanic = 4090;

// The user-interface state. Owned by the user-interface thread.
struct UiState {
    bool hub_shown = false;
    bool without_cloud = false;
    std::uint32_t tab = 0;
    bool exiting = false;
    bool tray_notice_shown = false;
    bool progress = false;
    int progress_percent = 0;
    bool search = false;
    bool grid = false;
    bool drive_ready = false;
    bool alert = false;
    bool web_setup = false;
    bool attention = false;  // the sign-in text is a warning
    int dpi = 96;
    double usage_percent = 0.0;    // of the vault's quota, from the account overview
    std::int64_t used_bytes = 0;
    // The file list: the view it shows (Files, Photos or the Recycle Bin, by their tab) and, in
    // the Files view, its cloud folder (UTF-8).
    std::uint32_t list_view = 0;
    std::string cloud_folder = "/";
};

// Fixed-capacity texts that handlers write and the painter draws (capacity with terminator).
struct TextSlots {
    std::wstring connection_line;   // 256
    std::wstring status_line;       // 320
    std::wstring drive_status;      // 256
    std::wstring backup_status;     // 256
    std::wstring support_status;    // 340
    std::wstring alert_banner;      // 256
    std::wstring sign_in_text;      // 384
    std::wstring listing_caption;   // 512
    std::wstring plan_message;      // 320
    // Written by the account overview; these are the page's texts before the first one.
    std::wstring usage_line;        // 128
    std::wstring plan_label;        // 160
    std::wstring billing_line;      // 256, the plan details
    std::wstring restore_access;    // 256, the restore-assist status text
};

[[nodiscard]] const UiState& ui_state();
[[nodiscard]] const TextSlots& text_slots();
// For the interface's own parts, on the user-interface thread.
[[nodiscard]] UiState& edit_ui_state();
[[nodiscard]] TextSlots& edit_text_slots();
// Copies text into a slot of the given capacity (terminator included), cutting it to fit.
void set_slot_text(std::wstring& slot, std::wstring_view text, std::size_t capacity);
// Recomputes visibility and layout for the current mode and tab, then redraws everything.
void relayout_and_redraw();
// Refresh all: the account overview, payments, the listing and the drive status, then a sync
// pass when asked.
void refresh_all(bool then_sync);

// Registers the class, creates and places the window (shown unless start_hidden). Null on failure.
HWND create_main_window(HINSTANCE instance, bool start_hidden);

// GetMessage / TranslateMessage / DispatchMessage until the quit message; returns its wParam.
int run_message_loop();

// Shows the window and brings it to the front.
void show_main_window(HWND window);

// Switches to a tab as the sidebar, selectors and tray items do; false when refused.
bool switch_tab(std::uint32_t tab);

// Adds a line to the activity log (nothing before it exists, or for an empty text).
void log_line(std::wstring_view text);
void set_status_line(std::wstring_view text);

// Whether a command id has an action in this build, and the ids of the table that have none yet.
[[nodiscard]] bool has_command_handler(int id);
[[nodiscard]] std::vector<int> unwired_command_ids();
// The folder picker of "+ Add Folder..." (a shell dialog; tests give their own). Nothing: cancelled.
using BackupFolderPicker = std::optional<std::wstring> (*)(HWND owner);
void set_backup_folder_picker(BackupFolderPicker picker);
// Whether the worker result WM_APP + offset is applied in this build (else its block is freed).
[[nodiscard]] bool has_worker_handler(unsigned offset);

// Releases the theme's brushes and fonts (start-up's shutdown step).
void release_ui_resources();

}  // namespace hub::ui
