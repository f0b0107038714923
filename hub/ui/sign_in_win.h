// Sign-in on the main window: the sign-in screen's commands, the results of the sign-in workers,
// the browser sign-in's wait and poll timer, the saved accounts of the account switcher, sign-out
// and opening the web app. Everything here runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <span>

#include "hub/ui/commands.h"

namespace hub::ui {

// The commands sign-in runs (11xx, the header's web vault and sign-out, the switcher's accounts).
[[nodiscard]] std::span<const CommandHandler> sign_in_commands();

// Worker results: WM_APP+20 (auth), +66 (browser start), +67 (browser poll). Each frees its block.
void on_auth_result(WPARAM wparam, LPARAM lparam);
void on_browser_started(WPARAM wparam, LPARAM lparam);
void on_browser_polled(WPARAM wparam, LPARAM lparam);
// Timer 4025.
void on_browser_poll_timer();

// When the window starts on the sign-in screen: ask the remote-care program's session for a
// sign-in (once, unless an auth request runs).
void start_care_handoff();
// The sign-in screen was shown: an empty token box takes a token from the clipboard.
void on_sign_in_screen_shown();

// Sign out (forget: the account leaves the saved list) or add another account (it stays).
void sign_out(bool forget);
// The service no longer knows the token: sign out and say why.
void sign_out_revoked();
// Opens the web app in the browser, signed in with the sync token unless plain.
void open_web_app(bool plain);

}  // namespace hub::ui
