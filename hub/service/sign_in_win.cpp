/*
 * Runs sign-in exchanges with the service on worker threads and hands their results back through
 * heap blocks posted to the main window. Each start_* function first claims its own busy flag. It
 * then gives a job to run_on_thread. The job sends one request, copies the parsed outcome into a
 * block, clears the flag and posts the block. The *_of functions turn a received block back into
 * an outcome. The code sign-in's CSRF token is shared between threads in g_csrf under the sign-in
 * lock: get_csrf_token fills it, the verify answer replaces it, and forget_csrf_token clears it.
 */
#include "hub/service/sign_in_win.h"

#include <atomic>
#include <functional>
#include <memory>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text.h"
#include "hub/core/text_win.h"
#include "hub/core/worker_result_win.h"
#include "hub/service/transport_win.h"
#include "hub/service/worker_exchange_win.h"

namespace hub::service {

namespace {

using hub::core::copy_bounded;
using hub::core::copy_wide_bounded;
using hub::core::utf8_to_wide;
using hub::core::wide_to_utf8;

constexpr wchar_t kSupportKey[] = L"Software\\Tovix\\Support";

// Busy flags, one per worker kind: nonzero from take_busy until the worker clears it just before
// posting its result.
std::atomic<std::int32_t> g_auth_busy{0};
std::atomic<std::int32_t> g_browser_start_busy{0};
std::atomic<std::int32_t> g_browser_poll_busy{0};
// Empty means no token is cached, so the next get_csrf_token asks the service for one.
std::string g_csrf;  // under the sign-in lock

// The form body goes out with the form content type, and the same CSRF token is also set on the
// request itself; an empty csrf leaves that field empty.
Exchange post_form(std::string_view query, const std::string& body, std::string_view csrf) {
    const std::wstring content_type = utf8_to_wide(kFormContentType);
    Request request;
    request.verb = L"POST";
    request.url = query;
    request.body = body;
    request.content_type = content_type;
    request.csrf = csrf;
    return answer_of(send_request(request));
}

// No verb is set, so the Request default applies; get_csrf_token calls this with an empty bearer.
Exchange get_with_bearer(std::string_view query, std::string_view bearer) {
    Request request;
    request.url = query;
    request.bearer = bearer;
    return answer_of(send_request(request));
}

// The HTTP status is written to a local and dropped; only the answer is used.
Exchange post_json(std::string_view path, const std::string& body) {
    std::int32_t status = 0;
    return answer_of(post_json_without_token(path, body, &status));
}

// The remote-care program's token, unless the user unlinked this PC from it.
std::string care_token() {
    // A nonzero override value yields an empty token, so the hand-over claim is sent without a
    // care token.
    if (const auto unlinked = hub::core::reg_read_number(kSupportKey, L"CareUnlinkedOverride"); unlinked && *unlinked) {
        return {};
    }
    return wide_to_utf8(hub::core::reg_read_text(kSupportKey, L"CareAuthToken", 255), 256);
}

// Sends exactly one request per mode and turns its reply into an AuthOutcome.
AuthOutcome run_auth(AuthMode mode, const std::string& input) {
    switch (mode) {
        case AuthMode::RequestCode: {
            // Any cached token is dropped first, so asking for a code always fetches a fresh CSRF
            // token from the service.
            forget_csrf_token();
            std::string csrf;
            // Without a token no request is sent; the outcome carries the kNoCsrf text and keeps
            // the default success value.
            if (!get_csrf_token(csrf)) {
                AuthOutcome out;
                out.mode = mode;
                out.message = std::string(sign_in_text::kNoCsrf);
                return out;
            }
            return request_code_outcome(
                post_form("action=app_auth_request_pin", request_code_form(input, csrf), csrf).reply());
        }
        case AuthMode::VerifyCode: {
            std::string csrf;
            (void)get_csrf_token(csrf);  // without one an empty token goes, and the service says so
            const Exchange e = post_form("action=app_auth_verify_pin",
                                         verify_code_form(input, sign_in_device_name(), csrf), csrf);
            // A verify answer may carry a new CSRF token; it replaces the cached one under the
            // lock, so later code requests use it.
            if (const auto next = answer_csrf_token(e.reply().json)) {
                hub::core::Lock lock(hub::core::sign_in_lock());
                g_csrf = *next;
            }
            return verify_code_outcome(e.reply());
        }
        case AuthMode::CheckToken:
            // The pasted token is sent as the bearer, and it is also passed to the outcome
            // builder.
            return check_token_outcome(get_with_bearer("action=overview", input).reply(), input);
        case AuthMode::ClaimHandoff:
            // This mode sends no CSRF token at all.
            return claim_handoff_outcome(
                post_form("action=claim_desktop_handoff", claim_handoff_form(sign_in_device_name(), care_token()), {})
                    .reply());
    }
    // Reached only for a mode value outside the four cases, which gives an empty default outcome.
    return {};
}

}  // namespace

// The input is moved into the job, so the caller's string is consumed even when the worker cannot
// start.
bool start_auth_worker(AuthMode mode, std::string input) {
    if (!take_busy(g_auth_busy)) return false;
    auto job = std::make_unique<std::function<void()>>([mode, input = std::move(input)] {
        const AuthOutcome out = run_auth(mode, input);
        auto block = hub::core::make_block<AuthResultBlock>();
        if (block) {
            block->mode = static_cast<std::int32_t>(out.mode);
            block->success = out.success;
            block->needs_web_setup = out.needs_web_setup;
            copy_wide_bounded(block->message, utf8_to_wide(out.message));
            copy_bounded(block->token, out.token);
            copy_bounded(block->account_uid, out.account_uid);
            copy_bounded(block->email, out.email);
            copy_bounded(block->name, out.name);
        }
        // The flag is cleared before posting, so the window can start the next worker as soon as
        // it handles the result. When make_block fails, the flag is still cleared and nothing is
        // posted.
        g_auth_busy.exchange(0);
        if (block) hub::core::post_result(nullptr, kMsgAuthResult, 0, std::move(block));
    });
    return run_on_thread(g_auth_busy, std::move(job));
}

bool auth_worker_busy() { return g_auth_busy.load() != 0; }

// The generation is copied back unchanged in the block and is not otherwise used here.
bool start_browser_start_worker(std::uint32_t generation) {
    if (!take_busy(g_browser_start_busy)) return false;
    auto job = std::make_unique<std::function<void()>>([generation] {
        const BrowserStart out =
            browser_start_outcome(post_json("/sso_device_approve.php", browser_start_body(sign_in_device_name())).reply());
        auto block = hub::core::make_block<BrowserStartBlock>();
        if (block) {
            block->generation = static_cast<std::int32_t>(generation);
            block->success = out.success;
            block->lifetime_s = out.lifetime_s;
            copy_bounded(block->device_code, out.device_code);
            copy_bounded(block->poll_secret, out.poll_secret);
            copy_bounded(block->verify_url, out.verify_url);
            // Only the user code and the message are widened to UTF-16; the other fields are
            // stored as UTF-8 bytes.
            copy_wide_bounded(block->user_code, utf8_to_wide(out.user_code));
            copy_wide_bounded(block->message, utf8_to_wide(out.message));
        }
        g_browser_start_busy.exchange(0);
        if (block) hub::core::post_result(nullptr, kMsgBrowserStarted, 0, std::move(block));
    });
    return run_on_thread(g_browser_start_busy, std::move(job));
}

bool browser_start_busy() { return g_browser_start_busy.load() != 0; }

bool start_browser_poll_worker(std::uint32_t generation, std::string device_code, std::string poll_secret) {
    if (!take_busy(g_browser_poll_busy)) return false;
    auto job = std::make_unique<std::function<void()>>(
        [generation, device_code = std::move(device_code), poll_secret = std::move(poll_secret)] {
            const BrowserPoll out =
                browser_poll_outcome(post_json("/sso_device_approve.php", browser_poll_body(device_code, poll_secret)).reply());
            auto block = hub::core::make_block<BrowserPollBlock>();
            if (block) {
                block->generation = static_cast<std::int32_t>(generation);
                copy_bounded(block->status, out.status);
                copy_bounded(block->token, out.token);
                copy_bounded(block->account_uid, out.account_uid);
                copy_bounded(block->email, out.email);
                copy_bounded(block->name, out.name);
                copy_wide_bounded(block->message, utf8_to_wide(out.message));
            }
            g_browser_poll_busy.exchange(0);
            if (block) hub::core::post_result(nullptr, kMsgBrowserPolled, 0, std::move(block));
        });
    return run_on_thread(g_browser_poll_busy, std::move(job));
}

// Returns false without touching out when nothing is cached and the service's answer has no token.
bool get_csrf_token(std::string& out) {
    {
        hub::core::Lock lock(hub::core::sign_in_lock());
        if (!g_csrf.empty()) {
            out = g_csrf;
            return true;
        }
    }
    const Exchange e = get_with_bearer("action=app_auth_status", {});
    const auto csrf = answer_csrf_token(e.reply().json);
    if (!csrf) return false;
    hub::core::Lock lock(hub::core::sign_in_lock());
    g_csrf = *csrf;
    out = g_csrf;
    return true;
}

void forget_csrf_token() {
    hub::core::Lock lock(hub::core::sign_in_lock());
    g_csrf.clear();
}

std::string shield_bearer_token() {
    // The sync token is preferred; the hand-over token is used only when the sync token is empty.
    // The result is then cut by cap_field.
    std::string token = hub::core::current_sync_token();
    if (token.empty()) token = hub::core::app_context().handoff_token;
    return hub::core::cap_field(token, 256);
}

std::string sign_in_device_name() {
    wchar_t name[96] = {};
    // GetComputerNameW reads size as the buffer capacity in units and rewrites it with the name's
    // length.
    DWORD size = 96;
    // On failure the name is emptied, so device_name_or_default supplies the fallback name.
    if (!GetComputerNameW(name, &size)) name[0] = L'\0';
    return device_name_or_default(wide_to_utf8(name, 192));
}

// The integer flags are read as nonzero means true. The char arrays are read as C strings up to
// their first NUL.
AuthOutcome outcome_of(const AuthResultBlock& b) {
    AuthOutcome out;
    out.mode = static_cast<AuthMode>(b.mode);
    out.success = b.success != 0;
    out.needs_web_setup = b.needs_web_setup != 0;
    out.message = wide_to_utf8(b.message);
    out.token = b.token;
    out.account_uid = b.account_uid;
    out.email = b.email;
    out.name = b.name;
    return out;
}

BrowserStart browser_start_of(const BrowserStartBlock& b) {
    BrowserStart out;
    out.success = b.success != 0;
    out.lifetime_s = b.lifetime_s;
    out.device_code = b.device_code;
    out.poll_secret = b.poll_secret;
    out.verify_url = b.verify_url;
    out.user_code = wide_to_utf8(b.user_code);
    out.message = wide_to_utf8(b.message);
    return out;
}

BrowserPoll browser_poll_of(const BrowserPollBlock& b) {
    BrowserPoll out;
    out.status = b.status;
    out.token = b.token;
    out.account_uid = b.account_uid;
    out.email = b.email;
    out.name = b.name;
    out.message = wide_to_utf8(b.message);
    return out;
}

}  // namespace hub::service
