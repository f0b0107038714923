// The result of a file operation (an upload of a selection, and the cloud file operations),
// posted to the main window as WM_APP+24.
#pragma once

#include <windows.h>

#include <cstdint>

namespace hub::drive {

inline constexpr UINT kMsgFileOperation = WM_APP + 24;
inline constexpr std::int32_t kOperationUpload = 6;

struct FileOperationResult {
    std::int32_t kind;
    std::int32_t ok;
    std::int32_t refresh;
    wchar_t text[384];
    wchar_t share_link[512];
    wchar_t file_path[260];
};
static_assert(sizeof(FileOperationResult) == 2324);

}  // namespace hub::drive
