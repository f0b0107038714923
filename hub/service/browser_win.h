// The default browser: every page of the service and every approval link opens through here, so
// tests can see what would open without starting a browser.
#pragma once

#include <string>

namespace hub::service {

// Opens the URL with the "open" verb.
void open_in_browser(const std::wstring& url);

// What opens URLs instead of the shell; nullptr restores the shell.
using BrowserOpener = void (*)(const std::wstring& url);
void set_browser_opener(BrowserOpener opener);

}  // namespace hub::service
