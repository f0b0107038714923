/*
 * Keeps the main window handle in an atomic. The release store pairs with the acquire load, so a
 * worker that sees the handle also sees what was written before it was set.
 */
#include "hub/core/main_window_ref_win.h"

#include <atomic>

namespace hub::core {

namespace {
std::atomic<HWND> g_main_window{nullptr};
}

HWND main_window() { return g_main_window.load(std::memory_order_acquire); }

void set_main_window(HWND window) { g_main_window.store(window, std::memory_order_release); }

}  // namespace hub::core
