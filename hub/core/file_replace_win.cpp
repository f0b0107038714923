#include "hub/core/file_replace_win.h"

#include <windows.h>

namespace hub::core {

bool replace_file(const std::wstring& temp, const std::wstring& target) {
    // A read-only target would refuse both ways in.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // Another process may hold the target for a moment (a scanner, a reader of the file).
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        Sleep(40);
    }
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return true;
    } else if (MoveFileW(temp.c_str(), target.c_str())) {
        return true;
    }
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace hub::core
