// Sign-in's exchanges with the service, each on a worker thread of its own: the auth worker (ask
// for a code, verify it, check a pasted token, claim the remote-care hand-over) and the browser
// sign-in's start and poll workers. Each posts one result block to the main window; the user
// interface applies it. At most one worker of each kind runs at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "hub/service/sign_in.h"

namespace hub::service {

inline constexpr UINT kMsgAuthResult = WM_APP + 20;
inline constexpr UINT kMsgBrowserStarted = WM_APP + 66;
inline constexpr UINT kMsgBrowserPolled = WM_APP + 67;

// The result blocks (zero-filled heap blocks; the window frees them).
struct AuthResultBlock {
    std::int32_t mode;
    std::int32_t success;
    std::int32_t needs_web_setup;
    wchar_t message[384];
    char token[256];
    char account_uid[96];
    char email[192];
    char name[192];
};
struct BrowserStartBlock {
    std::int32_t generation;
    std::int32_t success;
    std::int32_t lifetime_s;
    char device_code[160];
    char poll_secret[160];
    char verify_url[640];
    wchar_t user_code[64];
    wchar_t message[320];
};
struct BrowserPollBlock {
    std::int32_t generation;
    char status[48];
    char token[256];
    char account_uid[96];
    char email[192];
    char name[192];
    wchar_t message[320];
};

// Starts the auth worker with its input (UTF-8; the identifier, the code or the pasted token).
// False when one is running already or it could not be started.
bool start_auth_worker(AuthMode mode, std::string input);
[[nodiscard]] bool auth_worker_busy();
bool start_browser_start_worker(std::uint32_t generation);
[[nodiscard]] bool browser_start_busy();
bool start_browser_poll_worker(std::uint32_t generation, std::string device_code, std::string poll_secret);

// The CSRF token of the code sign-in, cached under the sign-in lock; asked for when there is none.
[[nodiscard]] bool get_csrf_token(std::string& out);
void forget_csrf_token();

// The bearer of the shield's requests: the sync token, or the hand-over token when nobody is
// signed in (at most 255 bytes).
[[nodiscard]] std::string shield_bearer_token();

// The computer's name as the service is told it (at most 95 units), "Windows PC" without one.
[[nodiscard]] std::string sign_in_device_name();

// The blocks read back into what they carry.
[[nodiscard]] AuthOutcome outcome_of(const AuthResultBlock& block);
[[nodiscard]] BrowserStart browser_start_of(const BrowserStartBlock& block);
[[nodiscard]] BrowserPoll browser_poll_of(const BrowserPollBlock& block);

}  // namespace hub::service
