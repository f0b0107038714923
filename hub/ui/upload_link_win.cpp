/*
 * Connects the window to selection uploads. The Upload Files command and dropped files each yield
 * a list of paths that upload_selection hands to the drive layer, targeting the folder the Files
 * view shows. Progress and the status line start there, and on_file_operation_result later clears
 * progress and reports the outcome.
 */
#include "hub/ui/upload_link_win.h"

#include <commdlg.h>

#include <memory>

#include "hub/core/main_window_ref_win.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/drive/file_operation_win.h"
#include "hub/drive/selection_upload_win.h"
#include "hub/drive/upload_rules.h"
#include "hub/ui/layout.h"
#include "hub/ui/main_window_win.h"

namespace hub::ui {

namespace {

// Units in the picker's result buffer; it must hold the folder and every chosen name with
// separators.
constexpr DWORD kPickerUnits = 65'536;
// Dropped paths longer than this many units are skipped rather than cut.
constexpr UINT kDroppedPathUnits = 259;
constexpr wchar_t kCaption[] = L"Tovix Hub";

// FALSE avoids erasing the background, so the repaint does not flicker.
void repaint_window() {
    if (HWND window = hub::core::main_window()) InvalidateRect(window, nullptr, FALSE);
}

void tell_already_uploading() {
    MessageBoxW(hub::core::main_window(), hub::core::utf8_to_wide(drive::kAlreadyUploading).c_str(), kCaption,
                MB_OK | MB_ICONINFORMATION);
}

// The standard open-file dialog; the chosen paths, none when cancelled.
std::vector<std::wstring> pick_files() {
    // Zero-filled so the dialog starts with no initial name; an allocation failure yields no paths
    // instead of throwing.
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kPickerUnits]());
    if (!buffer) return {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hub::core::main_window();
    ofn.lpstrFilter = L"All Files (*.*)\0*.*\0";
    ofn.lpstrFile = buffer.get();
    ofn.nMaxFile = kPickerUnits;
    ofn.lpstrTitle = L"Select File(s) to Upload to Tovix Cloud";
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return {};
    // The whole buffer is passed, not just the first string, because a multi-selection is
    // null-separated strings; picked_paths splits it and wchar_t and char16_t are both 16-bit
    // here.
    const std::u16string_view result(reinterpret_cast<const char16_t*>(buffer.get()), kPickerUnits);
    std::vector<std::wstring> paths;
    for (const std::u16string& p : drive::picked_paths(result)) paths.emplace_back(p.begin(), p.end());
    return paths;
}

// The command's argument is not used.
void pick_and_upload(int) {
    // No point choosing files that would be refused.
    if (drive::selection_upload_running()) {
        tell_already_uploading();
        return;
    }
    const std::vector<std::wstring> paths = pick_files();
    if (!paths.empty()) upload_selection(paths);
}

// Routes command 1213 to the picker.
constexpr CommandHandler kUploadCommands[] = {
    {1213, 1213, pick_and_upload},
};

}  // namespace

std::span<const CommandHandler> upload_commands() { return kUploadCommands; }

std::string upload_target_folder() {
    const UiState& ui = ui_state();
    // Any other view, or the root in the Files view, uploads into "/".
    if (ui.list_view != kTabFiles || ui.cloud_folder.empty()) return "/";
    return ui.cloud_folder;
}

void upload_selection(const std::vector<std::wstring>& paths) {
    // An empty list starts nothing and shows no message.
    if (paths.empty()) return;
    switch (drive::start_selection_upload(paths, upload_target_folder())) {
        case drive::SelectionStart::Busy:
            tell_already_uploading();
            return;
        // A failed start is silent here.
        case drive::SelectionStart::Failed:
            return;
        case drive::SelectionStart::Started:
            break;
    }
    UiState& ui = edit_ui_state();
    ui.progress = true;
    // A small starting value so the bar shows as soon as the upload begins.
    ui.progress_percent = 4;
    set_status_line(hub::core::utf8_to_wide(drive::kPreparingUpload));
    repaint_window();
}

void on_files_dropped(HWND window, HDROP drop) {
    // Signed out, the drop is finished before the message box blocks.
    if (!ui_state().hub_shown) {
        DragFinish(drop);
        MessageBoxW(window, L"Please sign in to your Tovix Cloud Vault first to upload files.", kCaption,
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    std::vector<std::wstring> paths;
    // Index 0xFFFFFFFF asks for the number of files rather than one path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // An empty path names nothing; a longer one is no path the upload may take (cut, it would
        // name another file).
        if (length == 0 || length > kDroppedPathUnits) continue;
        // The reported length excludes the terminator, so one extra unit is given and then trimmed
        // to the count actually copied.
        std::wstring path(length + 1, L'\0');
        const UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(got);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    // Finished before the upload starts, releasing the drop handle on this path too.
    DragFinish(drop);
    upload_selection(paths);
}

void on_file_operation_result(WPARAM, LPARAM lparam) {
    // Takes the result block passed in lParam; it may be empty.
    const auto block = hub::core::take_result<drive::FileOperationResult>(lparam);
    UiState& ui = edit_ui_state();
    // Progress is cleared first, so even a missing block ends the bar.
    ui.progress = false;
    ui.progress_percent = 0;
    if (!block) {
        repaint_window();
        return;
    }
    // wcsnlen stops at the array's end, so a text without a terminator is still bounded.
    const std::wstring text(block->text, wcsnlen(block->text, std::size(block->text)));
    if (!text.empty()) {
        set_status_line(text);
        log_line(text);
    }
    if (block->refresh) refresh_all(false);
    // Share links, downloads and opened files join here with the cloud file operations.
    if (!block->ok && !text.empty()) {
        MessageBoxW(hub::core::main_window(), text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
    }
    repaint_window();
}

}  // namespace hub::ui
