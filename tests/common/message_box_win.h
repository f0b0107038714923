// Answers a message box a test's own window opens. The window's thread is inside the box while it
// shows, so a thread of its own finds the box by caption, keeps its text and presses a button.
// A box that a worker's result opens needs the window's messages pumped meanwhile: wait with
// finished() in the test's pumping loop, then wait().
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hub/core/text_win.h"
#include "common/process_win.h"

namespace hub::test {

class BoxAnswer {
public:
    BoxAnswer(std::wstring caption, int button)
        : thread_([this, caption = std::move(caption), button] {
              answered_ = eventually(
                  [&] {
                      HWND box = FindWindowW(L"#32770", caption.c_str());
                      if (!box) return false;
                      wchar_t buffer[1024] = {};
                      GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
                      text_ = hub::core::wide_to_utf8(buffer);
                      PostMessageW(box, WM_COMMAND, button, 0);
                      return true;
                  },
                  std::chrono::seconds(30));
              finished_ = true;
          }) {}
    ~BoxAnswer() { wait(); }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    [[nodiscard]] bool finished() const { return finished_; }
    // The box's text once answered; empty when no box came.
    std::string wait() {
        if (thread_.joinable()) thread_.join();
        return answered_ ? text_ : std::string();
    }

private:
    std::string text_;
    bool answered_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace hub::test
