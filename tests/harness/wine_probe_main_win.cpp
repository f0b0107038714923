// A Windows program that misbehaves on request, so the test run can prove that a crashed or hung
// program under Wine fails its test instead of stalling the run.
//   wine_probe crash | hang | exit N
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    if (std::wcscmp(argv[1], L"crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (std::wcscmp(argv[1], L"hang") == 0) {
        for (;;) Sleep(1000);
    }
    if (std::wcscmp(argv[1], L"exit") == 0 && argc > 2) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    return 2;
}
