/*
 * Sends every shell "open" through a hook when one is set, handing it the target plus a space and
 * the parameters. Otherwise ShellExecuteW runs the "open" verb.
 */
#include "hub/service/browser_win.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>

namespace hub::service {

namespace {
// Atomic, so the hook can be set on one thread while another opens a target.
std::atomic<BrowserOpener> g_opener{nullptr};
}  // namespace

void open_in_browser(const std::wstring& url) { open_with_shell(url); }

bool open_with_shell(const std::wstring& target, const std::wstring& parameters) {
    // An empty target is refused before either the hook or the shell sees it.
    if (target.empty()) return false;
    if (const BrowserOpener opener = g_opener.load()) {
        opener(parameters.empty() ? target : target + L" " + parameters);
        return true;
    }
    // ShellExecuteW signals success with a value above 32.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(),
                                                   parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                                                   SW_SHOWNORMAL)) > 32;
}

void set_browser_opener(BrowserOpener opener) { g_opener.store(opener); }

}  // namespace hub::service
