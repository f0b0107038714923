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
    // Deleting the target first and moving the new file after would leave neither after a crash
    // in between; the old file stays instead, and the next save tries again.
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace hub::core
