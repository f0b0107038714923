// Runs one of Explorer's verbs as Explorer does, `TovixCloud.exe OPTION "PATH"`, beside a running
// hub, for trying them by hand (tools/hub-command). Each message box the command shows is printed
// ("title: text") and answered with OK, so it runs on a display nobody watches; the command's exit
// code is printed and returned.
//   verb OPTION PATH        (TovixCloud.exe is looked for in ..\bin beside this program)
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "hub/core/text_win.h"

namespace {

struct Boxes {
    DWORD pid = 0;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
    auto* boxes = reinterpret_cast<Boxes*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (pid == boxes->pid && std::wstring_view(cls) == L"#32770" && IsWindowVisible(window)) boxes->found.push_back(window);
    return TRUE;
}

void print(const std::wstring& line) {
    const std::string text = hub::core::wide_to_utf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: verb --pin|--dehydrate|--hydrate-open|--share PATH\n");
        return 2;
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    exe = exe.substr(0, exe.find_last_of(L'\\')) + L"\\..\\bin\\TovixCloud.exe";
    std::wstring command = L"\"" + exe + L"\" " + argv[1] + L" \"" + argv[2] + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "verb: cannot start TovixCloud.exe (error %lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    std::set<HWND> answered;
    while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
        Boxes boxes{process.dwProcessId, {}};
        EnumWindows(collect, reinterpret_cast<LPARAM>(&boxes));
        for (HWND box : boxes.found) {
            if (!answered.insert(box).second) continue;
            wchar_t title[256] = {}, text[2048] = {};
            GetWindowTextW(box, title, 256);
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            print(std::wstring(title) + L": " + text);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    print(L"exit code " + std::to_wstring(code));
    return static_cast<int>(code);
}
