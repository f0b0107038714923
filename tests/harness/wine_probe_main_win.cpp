// A Windows program that misbehaves on request, so the test run can prove that a crashed or hung
// program under Wine fails its test instead of stalling the run.
//   wine_probe crash | hang | exit N
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (std::strcmp(argv[1], "hang") == 0) {
        for (;;) Sleep(1000);
    }
    if (std::strcmp(argv[1], "exit") == 0 && argc > 2) return std::atoi(argv[2]);
    return 2;
}
