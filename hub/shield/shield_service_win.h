// Requests of the shield to the service ("/fendrix_api.php"): one short-lived worker per request,
// no queue. A threat feed in any answer replaces the shield's lists; the answer reaches the main
// window as WM_APP+60 (not for blocked-tool reports and security events).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "hub/shield/shield_requests.h"

namespace hub::shield {

inline constexpr UINT kMsgShieldAnswer = WM_APP + 60;

// WM_APP+60's block; the main window frees it.
struct ShieldAnswerBlock {
    std::int32_t kind;
    std::int32_t ok;
    char verdict[24];
    std::int32_t risk_score;
    wchar_t headline[256];
    wchar_t advice[640];
    std::int32_t enforced_level;
    std::int32_t remote_clean;
    std::int32_t remote_scan;
};

// Starts the request's worker and returns at once (nothing is sent when it cannot start).
void send_shield_request(RequestKind kind, std::string_view text = {}, std::string_view summary = {});
inline void send_app_status() { send_shield_request(RequestKind::AppStatus); }
void send_security_event(std::string_view event_type, std::string_view summary);

// Tests: called on the worker after a request ended (answer or not), before the post.
void set_shield_request_hook(std::function<void(RequestKind kind, bool answered)> hook);

}  // namespace hub::shield
