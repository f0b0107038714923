#include "hub/service/browser_win.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>

namespace hub::service {

namespace {
std::atomic<BrowserOpener> g_opener{nullptr};
}  // namespace

void open_in_browser(const std::wstring& url) {
    if (url.empty()) return;
    if (const BrowserOpener opener = g_opener.load()) {
        opener(url);
        return;
    }
    ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void set_browser_opener(BrowserOpener opener) { g_opener.store(opener); }

}  // namespace hub::service
