// The interface's side of uploading: "+ Upload Files" (1213) and its picker, files dropped on the
// window, and the file operation results (WM_APP+24).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <span>
#include <string>
#include <vector>

#include "hub/ui/commands.h"

namespace hub::ui {

[[nodiscard]] std::span<const CommandHandler> upload_commands();

// WM_DROPFILES: signed out, the sign-in message; else the dropped paths go to the selection
// upload. Finishes the drop on every path.
void on_files_dropped(HWND window, HDROP drop);

// Starts a selection upload into the folder the file list shows (the person is told when one
// already runs).
void upload_selection(const std::vector<std::wstring>& paths);

// The cloud folder an upload goes to: the file list's folder in the Files view, else "/".
[[nodiscard]] std::string upload_target_folder();

// WM_APP+24.
void on_file_operation_result(WPARAM wparam, LPARAM lparam);

}  // namespace hub::ui
