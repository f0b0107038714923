// Sign-in without the network: the checks and progress lines before a request, the request
// bodies, what each answer means, the browser sign-in's wait, the clipboard's token, and the
// account changes of a sign-in, a switch and a sign-out. sign_in_win runs the requests on worker
// threads; the user interface applies their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/core/settings.h"

namespace hub::service {

// The sign-in screen's texts.
namespace sign_in_text {
inline constexpr std::string_view kSendingCode = "Sending 6-digit verification code...";
inline constexpr std::string_view kVerifyingCode = "Verifying 6-digit code & provisioning Windows sync token...";
inline constexpr std::string_view kCheckingToken = "Validating Sync Token against Cloud Vault...";
inline constexpr std::string_view kCheckingHandoff = "Checking for active Tovix session on this PC...";
inline constexpr std::string_view kNeedIdentifier = "Please enter your email address or UK mobile number (07...).";
inline constexpr std::string_view kNeedCode = "Please enter the 6-digit code sent to your email or mobile.";
inline constexpr std::string_view kNeedToken =
    "Paste a valid Sync Token starting with tvcl_ (from Cloud Web App -> Settings -> Apps & Sync).";
inline constexpr std::string_view kNoCsrf =
    "Could not reach Tovix Cloud authentication server. Please check your internet connection.";
inline constexpr std::string_view kCodeNetwork = "Network error while requesting 6-digit verification code.";
inline constexpr std::string_view kUnexpected = "Unexpected server response.";
inline constexpr std::string_view kCodeSent =
    "A 6-digit verification code has been sent. Enter it below and click Verify & Connect.";
inline constexpr std::string_view kBadIdentifier = "Please enter a valid email address or UK mobile number.";
inline constexpr std::string_view kVerifyNetwork = "Network error while verifying 6-digit code.";
inline constexpr std::string_view kVerifyInvalid = "Invalid verification response from server.";
inline constexpr std::string_view kWrongCode = "Incorrect or expired 6-digit code.";
inline constexpr std::string_view kConnected = "Connected to your encrypted Tovix Cloud Vault!";
inline constexpr std::string_view kKycRequired =
    "Almost ready! Click 'Complete Verification in Web Vault' below to finish first-time UK profile setup, then "
    "sign in here.";
inline constexpr std::string_view kProfileSetup =
    "Please complete first-time profile setup in the Tovix Cloud Web App to activate your Cloud Vault.";
inline constexpr std::string_view kTokenNetwork = "Could not reach Tovix Cloud server to verify Sync Token.";
inline constexpr std::string_view kTokenInvalid = "Invalid Sync Token.";
inline constexpr std::string_view kTokenVerified = "Sync token verified! Opening Cloud Vault...";
inline constexpr std::string_view kTokenRefused = "Invalid or revoked Sync Token (must start with tvcl_).";
inline constexpr std::string_view kHandoffConnected = "Connected automatically to your encrypted Tovix Cloud Vault!";
inline constexpr std::string_view kAfterHandoff =
    "Click 'Sign In with Browser (1 Click)' above, or enter your email/mobile for an instant 6-digit code.";
inline constexpr std::string_view kBrowserOpening = "Opening your default browser for 1-click Tovix Hub sign-in\u2026";
inline constexpr std::string_view kBrowserStartFailed = "Unable to start browser sign-in right now.";
inline constexpr std::string_view kBrowserStartUnexpected = "Unexpected server response starting browser sign-in.";
inline constexpr std::string_view kBrowserStartNetwork =
    "Could not reach Tovix Browser SSO server. Please check your internet connection or use a 6-digit code.";
inline constexpr std::string_view kBrowserCouldNotStart =
    "Could not start browser sign-in. Please use a 6-digit code below.";
inline constexpr std::string_view kBrowserWaitingCode = "Waiting for 1-click approval in your browser (Code: %s)\u2026";
inline constexpr std::string_view kBrowserWaiting = "Waiting for 1-click approval in your browser\u2026";
inline constexpr std::string_view kBrowserExpired =
    "Browser sign-in request expired. Click 'Sign In with Browser (1 Click)' to try again.";
inline constexpr std::string_view kBrowserDeclined =
    "Browser sign-in expired or was declined. Click 'Sign In with Browser (1 Click)' to try again.";
inline constexpr std::string_view kBrowserNoVault =
    "Browser sign-in approved! No Cloud Vault is provisioned yet \u2014 activate a Cloud or Care plan on Account & "
    "Plans.";
inline constexpr std::string_view kBrowserCancelled =
    "Browser sign-in cancelled. Click 'Sign In with Browser (1 Click)' or use a 6-digit code.";
inline constexpr std::string_view kSignedOut = "Signed out cleanly. Enter your email or UK mobile (07...) to sign back in.";
inline constexpr std::string_view kAddAccount =
    "Enter the email or UK mobile (07...) of the account you want to add or switch to.";
inline constexpr std::string_view kRevoked = "Your session token expired or was revoked. Please sign in with a 6-digit code.";
inline constexpr std::string_view kMounting = "Mounting local drive I: under Devices and drives...";
inline constexpr std::string_view kSwitching = "Switching account...";
}  // namespace sign_in_text

// Activity-log lines of a completed sign-in.
inline constexpr std::string_view kLogSignedIn = "Signed in to encrypted UK Cloud Vault.";
inline constexpr std::string_view kLogSignedInByHandoff = "Signed in automatically via active Tovix session!";
inline constexpr std::string_view kLogSignedInByBrowser = "Signed in via 1-Click Browser SSO!";

// Captions of the browser sign-in button.
inline constexpr std::string_view kBrowserButton = "\U0001F310 Sign In with Browser (1 Click)";
inline constexpr std::string_view kBrowserCancelButton = "\u2715 Cancel Browser Sign-In";

inline constexpr std::string_view kDefaultDeviceName = "Windows PC";
inline constexpr std::size_t kCsrfBytes = 160;

enum class AuthMode : std::int32_t { RequestCode = 1, VerifyCode = 2, CheckToken = 3, ClaimHandoff = 4 };

// A check made before a request is started: ok, with the progress line to show, or refused,
// with the text that says why.
struct InputCheck {
    bool ok = false;
    std::string_view text;
};
[[nodiscard]] InputCheck check_identifier(std::string_view identifier);
[[nodiscard]] InputCheck check_code(std::string_view code);
[[nodiscard]] InputCheck check_pasted_token(std::string_view token);
// The code box sends Verify by itself once it holds exactly six digits.
[[nodiscard]] bool is_complete_code(std::u16string_view text);

// The token on the clipboard: after leading blanks and line ends, a "tvcl_" text up to the next
// blank or line end (at most 255 characters), counted only from 20 characters on.
[[nodiscard]] std::optional<std::string> token_from_clipboard(std::u16string_view text);

// Request bodies. Form values are percent-encoded into their fields; JSON values escaped.
[[nodiscard]] std::string request_code_form(std::string_view identifier, std::string_view csrf);
[[nodiscard]] std::string verify_code_form(std::string_view code, std::string_view device_name, std::string_view csrf);
[[nodiscard]] std::string claim_handoff_form(std::string_view device_name, std::string_view care_token);
[[nodiscard]] std::string browser_start_body(std::string_view device_name);
[[nodiscard]] std::string browser_poll_body(std::string_view device_code, std::string_view poll_secret);

// An exchange as the worker saw it: whether an answer came, and its JSON object when it was one.
struct Reply {
    bool answered = false;
    const hub::core::JsonNode* json = nullptr;  // null when the answer was not JSON
};

// What an auth request came to (UTF-8; the fields are cut to their sizes).
struct AuthOutcome {
    AuthMode mode = AuthMode::RequestCode;
    bool success = false;
    bool needs_web_setup = false;
    std::string message;
    std::string token, account_uid, email, name;
};
[[nodiscard]] AuthOutcome request_code_outcome(const Reply& reply);
[[nodiscard]] AuthOutcome verify_code_outcome(const Reply& reply);
[[nodiscard]] AuthOutcome check_token_outcome(const Reply& reply, std::string_view pasted_token);
[[nodiscard]] AuthOutcome claim_handoff_outcome(const Reply& reply);
// The CSRF token a verification answer hands back, whatever its "ok" says.
[[nodiscard]] std::optional<std::string> answer_csrf_token(const hub::core::JsonNode* answer);

// The browser sign-in's start and poll answers.
struct BrowserStart {
    bool success = false;
    std::int32_t lifetime_s = 600;
    std::string device_code, poll_secret, verify_url, user_code, message;
};
[[nodiscard]] BrowserStart browser_start_outcome(const Reply& reply);
// "expires_in" (600 when missing) kept within 60 to 900 seconds.
[[nodiscard]] std::int32_t browser_lifetime_s(const hub::core::JsonNode* answer);

struct BrowserPoll {
    std::string status = "pending";
    std::string token, account_uid, email, name, message;
};
[[nodiscard]] BrowserPoll browser_poll_outcome(const Reply& reply);
enum class PollVerdict { Approved, Failed, Pending };
[[nodiscard]] PollVerdict poll_verdict(std::string_view status);

// The browser sign-in's wait, kept by the user-interface thread. Every start and every cancel
// moves the generation on, so answers to an older request are recognised and dropped. Times are
// millisecond tick counts, which wrap.
class BrowserWait {
public:
    // A new request: the generation its answers will carry.
    std::uint32_t start() { return ++generation_; }
    [[nodiscard]] bool is_current(std::uint32_t generation) const { return generation == generation_; }
    [[nodiscard]] bool active() const { return active_; }
    // The start answered: wait until now + lifetime (600 s when the lifetime is below 1).
    void begin(const BrowserStart& start, std::uint32_t now_ms);
    enum class Tick { Poll, Expired, Stop };
    // What a tick of the poll timer does: poll while waiting, expire after the deadline, stop
    // the timer when no wait is active.
    [[nodiscard]] Tick tick(std::uint32_t now_ms) const;
    void cancel();
    [[nodiscard]] const std::string& device_code() const { return device_code_; }
    [[nodiscard]] const std::string& poll_secret() const { return poll_secret_; }
    [[nodiscard]] const std::string& user_code() const { return user_code_; }
    [[nodiscard]] std::uint32_t generation() const { return generation_; }

private:
    std::uint32_t generation_ = 0;
    bool active_ = false;
    std::uint32_t deadline_ms_ = 0;
    std::string device_code_, poll_secret_, user_code_;
};

// Account changes on the settings block; the caller holds the state lock.
//
// A completed sign-in: the token and the non-empty names of the result. A token that is not the
// one stored, without an account_uid, clears the stored account_uid: it belonged to whoever
// signed in before (the account overview fills it in).
void apply_sign_in(hub::core::Settings& settings, const AuthOutcome& result);
// Switching to saved account index: records the current account, then takes the record's
// token and names. False (nothing changes) for an index beyond the list or an empty token.
bool apply_switch_to_saved(hub::core::Settings& settings, std::size_t index);
// Sign out (forget: the account leaves the saved list) or add another account (it stays).
void apply_sign_out(hub::core::Settings& settings, bool forget);

// "👤 name (email)  •  Syncing...", "👤 email  •  Syncing...", or "Switching account...".
[[nodiscard]] std::string switch_connection_line(std::string_view holder_name, std::string_view email);
// The connection line of a managed device whose cloud is off, after a sign-out.
[[nodiscard]] std::string managed_signed_out_line(std::string_view windows_user, std::string_view company_name);
// "<base>/cloud_app.php", with "?platform=windows&connect_token=<token>" unless plain or no token.
[[nodiscard]] std::string web_app_url(std::string_view service_url, std::string_view sync_token, bool plain);
// The device name the service is told: the computer's name (at most 191 bytes), "Windows PC"
// without one.
[[nodiscard]] std::string device_name_or_default(std::string_view computer_name);

}  // namespace hub::service
