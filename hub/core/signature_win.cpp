/*
 * Loads wintrust.dll at run time, asks WinVerifyTrust about the file at the given path, and frees
 * the library before returning.
 */
#include "hub/core/signature_win.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

namespace hub::core {

bool signature_trusted(const std::wstring& path) {
    if (path.empty()) return false;
    HMODULE library = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return false;
    using Verify = LONG(WINAPI*)(HWND, GUID*, LPVOID);
    const auto verify = reinterpret_cast<Verify>(reinterpret_cast<void*>(GetProcAddress(library, "WinVerifyTrust")));
    // Stays -1 when the entry point is missing, so the file counts as untrusted.
    LONG result = -1;
    if (verify) {
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = path.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // INVALID_HANDLE_VALUE as the window handle tells WinVerifyTrust that no interactive user
        // is present.
        result = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    FreeLibrary(library);
    return result == 0;
}

}  // namespace hub::core
