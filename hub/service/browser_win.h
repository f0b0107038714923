// The shell's "open": every page of the service, every approval link and every folder the hub
// shows opens through here, so tests can see what would open without starting a browser or Explorer.
#pragma once

#include <string>

namespace hub::service {

// Opens the URL with the "open" verb.
void open_in_browser(const std::wstring& url);
// Opens a folder or file with the "open" verb (Explorer for a folder or drive root); true when the
// shell took it.
bool open_with_shell(const std::wstring& target, const std::wstring& parameters = {});

// What opens URLs, folders and files instead of the shell (it gets the target, then a space and
// the parameters when there are any); nullptr restores the shell.
using BrowserOpener = void (*)(const std::wstring& url);
void set_browser_opener(BrowserOpener opener);

}  // namespace hub::service
