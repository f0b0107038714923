// Removes every drive letter definition whose folder lies under PATH, for scripts that ran the
// hub with its sync roots in a folder of their own:   unmap_under PATH
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring under = argv[1];
    for (wchar_t l = L'D'; l <= L'Z'; ++l) {
        const wchar_t name[] = {l, L':', L'\0'};
        wchar_t target[1024] = {};
        if (!QueryDosDeviceW(name, target, 1023)) continue;
        const std::wstring t = target;
        if (t.size() > 4 && _wcsnicmp(t.c_str() + 4, under.c_str(), under.size()) == 0) {
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name, t.c_str());
        }
    }
    return 0;
}
