/*
 * Connects the interface's drive commands, drive results and sync triggers to the drive and sync
 * layers. Button handlers set a status line and queue a mount or disconnect. A result arrives as a
 * block taken from lparam, with its epoch in wparam, and it updates drive_ready, the status and
 * the log. Startup, tray and sync work run only when signed_in_mode is true: the hub is shown and
 * not in without-cloud mode.
 */
#include "hub/ui/drive_link_win.h"

#include "hub/core/main_window_ref_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/local_drive_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/sync_root_win.h"
#include "hub/service/browser_win.h"
#include "hub/ui/main_window_win.h"

namespace hub::ui {

namespace {

void set_drive_status(std::wstring_view text) {
    // The status is capped at 256 units. The main window is invalidated without erasing so the
    // status redraws.
    set_slot_text(edit_text_slots().drive_status, text, 256);
    if (HWND window = hub::core::main_window()) InvalidateRect(window, nullptr, FALSE);
}

bool signed_in_mode() {
    const UiState& ui = ui_state();
    return ui.hub_shown && !ui.without_cloud;
}

// Ids 1200, 1233 and 2100 all open the local drive. Mount sends operation 1 with open-after and
// forced refresh. Disconnect sends operation 2 with neither.
constexpr CommandHandler kDriveCommands[] = {
    {1200, 1200, [](int) { drive::open_local_drive(); }},
    {1231, 1231, [](int) {
         set_drive_status(L"Mapping local Cloud Drive under Devices and drives...");
         request_drive_mount({1, true, true});
     }},
    {1232, 1232, [](int) {
         set_drive_status(L"Disconnecting local drive...");
         request_drive_mount({2, false, false});
     }},
    {1233, 1233, [](int) { drive::open_local_drive(); }},
    {2100, 2100, [](int) { drive::open_local_drive(); }},
};

}  // namespace

void request_drive_mount(const MountRequest& r) {
    drive::request_drive({static_cast<drive::DriveOp>(r.operation), r.open_after, r.force_refresh});
}

void release_local_drive() {
    edit_ui_state().drive_ready = false;
    drive::release_drive();
}

std::span<const CommandHandler> drive_commands() { return kDriveCommands; }

void drive_letter_changed(char old_letter, char new_letter) {
    if (old_letter == new_letter) return;
    // Only the old letter is passed on, and an unchanged letter does nothing.
    drive::change_drive_letter(old_letter);
}

void on_drive_result(WPARAM wparam, LPARAM lparam) {
    const auto block = hub::core::take_result<drive::DriveResultBlock>(lparam);
    if (!block) return;
    // A result asked for before a sign-out or switch speaks of an account that is gone.
    if (static_cast<std::uint32_t>(wparam) != drive::drive_epoch()) return;
    // A terminator forced at index 255 bounds the status text even if the block arrives without
    // one.
    block->text[255] = L'\0';
    edit_ui_state().drive_ready = block->ready != 0;
    set_drive_status(block->text);
    // Only a result of a requested operation with non-empty text reaches the log. Operation 0
    // updates the status only.
    if (block->operation != 0 && block->text[0]) log_line(block->text);
}

void mount_after_tray_click() {
    const core::Settings s = core::settings_copy();
    // Mounts quietly, with no open and no refresh, only when signed in with cloud, auto-mount is
    // on and the drive is not yet ready.
    if (signed_in_mode() && core::cloud_enabled(s) && s.auto_mount_drive && !ui_state().drive_ready) {
        request_drive_mount({1, false, false});
    }
}

void show_cloud_item(const std::optional<std::string>& cloud_path) {
    const drive::BoundRoot bound = drive::bind_sync_root(false);
    if (bound.path.empty()) return;
    const auto exists = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    if (!cloud_path) {
        const wchar_t root[] = {static_cast<wchar_t>(drive::current_drive_letter()), L':', L'\\', L'\0'};
        // With no item, a fixed drive at the current letter opens at its root, such as I:\;
        // otherwise the sync root folder opens.
        hub::service::open_with_shell(GetDriveTypeW(root) == DRIVE_FIXED ? std::wstring(root) : bound.path);
        return;
    }
    std::optional<std::wstring> local = drive::local_path_of(bound.path, *cloud_path);
    // When the local path is missing, the same path with the extra extension is tried. If neither
    // exists, or the select argument would pass 290 units, the root opens instead.
    if (local && !exists(*local)) local = exists(*local + L".tovixcloud") ? std::optional(*local + L".tovixcloud") : std::nullopt;
    const std::wstring select = local ? L"/select,\"" + *local + L"\"" : std::wstring();
    if (!local || select.size() > 290) {
        hub::service::open_with_shell(bound.path);
        return;
    }
    hub::service::open_with_shell(L"explorer.exe", select);
}

void start_sync_if_signed_in() {
    if (signed_in_mode() && core::cloud_enabled(core::settings_copy())) drive::start_sync_pass();
}

void on_sync_root_changed(HWND window) {
    // No timer is set while a pass is running. Otherwise SetTimer with the same id restarts the
    // 5000 ms wait, so a burst of changes waits for quiet.
    if (!drive::sync_pass_running()) SetTimer(window, kTimerSyncAfterChange, 5000, nullptr);
}

void run_startup_drive_work() {
    if (!signed_in_mode()) return;
    drive::start_drive_startup_work(core::settings_copy().auto_mount_drive);
}

}  // namespace hub::ui
