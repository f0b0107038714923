// Starting and watching other programs from a Windows test: the hub, helper programs.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/handles_win.h"

namespace hub::test {

// A file or program in the build tree (TOVIX_BUILD_DIR, set by the test runner): build_path(L"../bin/x.exe").
std::wstring build_path(const std::wstring& relative);

class ChildProcess {
public:
    // Starts "program" with the arguments; false when it cannot be started.
    bool start(const std::wstring& program, const std::wstring& arguments);
    // The exit code, or nothing when it is still running after the wait.
    std::optional<DWORD> wait(std::chrono::milliseconds limit);
    void kill();
    [[nodiscard]] DWORD pid() const { return pid_; }
    ~ChildProcess();

private:
    core::UniqueKernel process_;
    DWORD pid_ = 0;
};

// Polls until the condition holds or the limit passes; returns the condition's last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Dispatches every message waiting for this thread's windows.
void pump_messages();

// Waits until no sign-in worker runs (a window that starts on the sign-in screen asks for the
// remote-care hand-over) and its result has been applied.
void settle_sign_in();

// The first top-level window of the class, optionally of one process.
HWND find_window(const wchar_t* window_class, DWORD pid = 0);

// The sync roots of the test go into a fresh folder (TOVIX_HUB_PROFILE_DIR) while the object
// lives; afterwards the drive work is let finish and every drive definition into that folder, the
// drive branding and the Explorer registration are removed.
class ProfileSandbox {
public:
    ProfileSandbox();
    ~ProfileSandbox();
    ProfileSandbox(const ProfileSandbox&) = delete;
    ProfileSandbox& operator=(const ProfileSandbox&) = delete;
    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Under Wine a drive letter works only through a link that the test runner makes
// (tools/with-localcloud, TOVIX_LINK_REQUESTS): asks for the letter to lead to the folder, or for
// the link to go, and waits for the answer. False without a runner or when none came.
bool link_drive_letter(char letter, const std::wstring& folder);
bool unlink_drive_letter(char letter);

// The text of the next message box with this caption (of any process), which is then closed;
// empty when none showed within 15 s.
std::wstring answer_message_box(const wchar_t* caption = L"Tovix Hub");
// A drop as Explorer makes it: a DROPFILES block of the paths, which the window receiving
// WM_DROPFILES frees with DragFinish.
HGLOBAL drop_of(const std::vector<std::wstring>& paths);

std::string read_file(const std::wstring& path);
bool write_file(const std::wstring& path, std::string_view text);
bool file_exists(const std::wstring& path);

}  // namespace hub::test
