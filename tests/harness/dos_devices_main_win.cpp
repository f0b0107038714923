// Prints the drive letters D: to Z: that have a definition, one "X: target" line each, for
// scripts that link Wine's dosdevices after the hub maps its drive.
#include <windows.h>

#include <cstdio>

int wmain() {
    for (wchar_t l = L'D'; l <= L'Z'; ++l) {
        const wchar_t name[] = {l, L':', L'\0'};
        wchar_t target[1024] = {};
        if (!QueryDosDeviceW(name, target, 1023)) continue;
        char utf8[4096] = {};
        WideCharToMultiByte(CP_UTF8, 0, target, -1, utf8, sizeof(utf8), nullptr, nullptr);
        std::printf("%c: %s\n", static_cast<char>(l), utf8);
    }
    return 0;
}
