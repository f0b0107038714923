/*
 * Turns sign-in input and service answers into plain values without any network work. The checks
 * and the form and JSON builders run before a request. Each *_outcome function reads a Reply and
 * cuts each field to its size. BrowserWait holds the browser flow's generation and deadline. The
 * apply_* functions change a Settings block, and all of them go through take_account, so a change
 * of token clears any name the service did not send again.
 */
#include "hub/service/sign_in.h"

#include <algorithm>

#include "hub/core/text.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport.h"

namespace hub::service {

namespace {

using hub::core::cap_field;
using hub::core::JsonNode;
using hub::core::json_get_bool;
using hub::core::json_lookup;

// Field sizes handed to cap_field for the token, account uid and email/name fields of every
// outcome.
constexpr std::size_t kTokenBytes = 256;
constexpr std::size_t kUidBytes = 96;
constexpr std::size_t kNameBytes = 192;

// A string member's text, or nothing when it is missing, not a string or empty.
std::optional<std::string_view> text_member(const JsonNode* object, std::string_view name) {
    const JsonNode* v = json_lookup(object, name);
    // An empty string counts as missing. Because of this, text_or falls back on it and first_of
    // skips its preferred name.
    if (!v || !v->is_string() || v->text().empty()) return std::nullopt;
    return v->text();
}

std::string text_or(const JsonNode* object, std::string_view name, std::string_view fallback) {
    // The fallback is copied when the member is missing, not a string, or empty.
    return std::string(text_member(object, name).value_or(fallback));
}

bool is_token(std::string_view text) { return text.starts_with(hub::core::kSyncTokenPrefix); }

// Takes a single UTF-16 unit, so c is at most 0xFFFF and three bytes are enough. For example,
// U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

AuthOutcome with_text(AuthMode mode, std::string_view text) {
    AuthOutcome out;
    out.mode = mode;
    out.message = std::string(text);
    return out;
}

// Replaces an account field by a value the service gave; a value it did not give clears the field
// when the token changed hands, since the old value named someone else's account.
void take_field(std::string& field, std::string_view value, std::size_t size, bool new_token) {
    if (!value.empty()) {
        // A value that is given always replaces the field, cut to its size, even when the token is
        // unchanged.
        field = cap_field(value, size);
    } else if (new_token) {
        // With the same token and no value given, the stored value is kept.
        field.clear();
    }
}

void take_account(hub::core::Settings& s, std::string_view token, std::string_view account_uid,
                  std::string_view email, std::string_view name) {
    // The token is cut before the comparison, so a token stored earlier in cut form still counts
    // as the same one.
    const std::string kept = cap_field(token, hub::core::field::kSyncToken);
    // Compared before the assignment below, since the new token overwrites what it is compared
    // with.
    const bool new_token = kept != s.sync_token;
    s.sync_token = kept;
    take_field(s.account_uid, account_uid, hub::core::field::kAccountUid, new_token);
    take_field(s.customer_email, email, hub::core::field::kEmail, new_token);
    take_field(s.holder_name, name, hub::core::field::kHolderName, new_token);
}

}  // namespace

InputCheck check_identifier(std::string_view identifier) {
    if (identifier.empty()) return {false, sign_in_text::kNeedIdentifier};
    return {true, sign_in_text::kSendingCode};
}

InputCheck check_code(std::string_view code) {
    // Only the length is checked here. is_complete_code is the one that also requires digits.
    if (code.size() != 6) return {false, sign_in_text::kNeedCode};
    return {true, sign_in_text::kVerifyingCode};
}

InputCheck check_pasted_token(std::string_view token) {
    // Needs the sync-token prefix and at least 20 bytes in all, prefix included.
    if (!is_token(token) || token.size() < 20) return {false, sign_in_text::kNeedToken};
    return {true, sign_in_text::kCheckingToken};
}

bool is_complete_code(std::u16string_view text) {
    // Counts UTF-16 units, so only six ASCII digits pass, with nothing before or after them.
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::optional<std::string> token_from_clipboard(std::u16string_view text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    text.remove_prefix(i);
    // Text that does not start with the prefix right after the leading blanks is not a token, even
    // if one appears further on.
    if (!text.starts_with(u"tvcl_")) return std::nullopt;
    std::size_t n = 0;
    while (n < text.size() && n < 255 && !blank(text[n])) ++n;
    // Fewer than 20 units, prefix included, is too short to be a token.
    if (n < 20) return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        char32_t c = text[k];
        // A high surrogate followed by a low one forms a single code point of four UTF-8 bytes.
        // For example, D83D DC64 gives 0x10000 + (0x3D << 10) + 0x64 = 0x1F464, which becomes F0
        // 9F 91 A4.
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00);
            // Skips the low surrogate that has just been used.
            ++k;
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string request_code_form(std::string_view identifier, std::string_view csrf) {
    // Each value is percent-encoded to fit its field size, so a very long identifier is cut off
    // without any notice.
    return "identifier=" + percent_encode(identifier, 512) + "&csrf_token=" + percent_encode(csrf, 320);
}

std::string verify_code_form(std::string_view code, std::string_view device_name, std::string_view csrf) {
    // The platform is fixed. The code, device name and CSRF token each have their own size limit.
    return "pin_code=" + percent_encode(code, 64) + "&os_platform=Windows&device_name=" +
           percent_encode(device_name, 384) + "&csrf_token=" + percent_encode(csrf, 320);
}

std::string claim_handoff_form(std::string_view device_name, std::string_view care_token) {
    return "os_platform=Windows&device_name=" + percent_encode(device_name, 384) +
           "&care_auth_token=" + percent_encode(care_token, 512);
}

std::string browser_start_body(std::string_view device_name) {
    // The device label is JSON-escaped within 384 bytes. The rest of the object is fixed text.
    return R"({"action":"start","app_type":"hub","platform":"windows","device_label":")" +
           hub::core::json_escape(device_name, 384) + "\"}";
}

std::string browser_poll_body(std::string_view device_code, std::string_view poll_secret) {
    return R"({"action":"poll","device_code":")" + hub::core::json_escape(device_code, 340) +
           R"(","poll_secret":")" + hub::core::json_escape(poll_secret, 340) + "\"}";
}

AuthOutcome request_code_outcome(const Reply& reply) {
    const AuthMode mode = AuthMode::RequestCode;
    // No answer at all is a network failure. An answer that was not JSON is reported separately as
    // unexpected.
    if (!reply.answered) return with_text(mode, sign_in_text::kCodeNetwork);
    if (!reply.json) return with_text(mode, sign_in_text::kUnexpected);
    if (answer_ok(reply.json)) {
        // On success, the service's own "message" is shown when it sends one.
        AuthOutcome out = with_text(mode, text_or(reply.json, "message", sign_in_text::kCodeSent));
        out.success = true;
        return out;
    }
    return with_text(mode, text_or(reply.json, "error", sign_in_text::kBadIdentifier));
}

AuthOutcome verify_code_outcome(const Reply& reply) {
    const AuthMode mode = AuthMode::VerifyCode;
    if (!reply.answered) return with_text(mode, sign_in_text::kVerifyNetwork);
    if (!reply.json) return with_text(mode, sign_in_text::kVerifyInvalid);
    // A refusal shows the service's "error" text when there is one.
    if (!answer_ok(reply.json)) return with_text(mode, text_or(reply.json, "error", sign_in_text::kWrongCode));
    AuthOutcome out;
    out.mode = mode;
    // The names are filled in before the token is checked, so an answer without a usable token
    // still carries them for the web-setup path.
    out.email = cap_field(text_or(reply.json, "customer_email", ""), kNameBytes);
    out.name = cap_field(text_or(reply.json, "customer_name", ""), kNameBytes);
    // Without it every code sign-in on a PC would look like one nameless account.
    out.account_uid = cap_field(text_or(reply.json, "account_uid", ""), kUidBytes);
    // Only a string with the sync-token prefix counts. Any other "token" sends the user to web
    // setup.
    if (const auto token = text_member(reply.json, "token"); token && is_token(*token)) {
        out.success = true;
        out.token = cap_field(*token, kTokenBytes);
        out.message = std::string(sign_in_text::kConnected);
        return out;
    }
    // success stays false here. needs_web_setup tells the interface to offer the web page instead.
    out.needs_web_setup = true;
    // A true "kyc_required" takes priority over any "provision_notice".
    if (json_get_bool(reply.json, "kyc_required", 0)) {
        out.message = std::string(sign_in_text::kKycRequired);
    } else {
        out.message = text_or(reply.json, "provision_notice", sign_in_text::kProfileSetup);
    }
    return out;
}

AuthOutcome check_token_outcome(const Reply& reply, std::string_view pasted_token) {
    const AuthMode mode = AuthMode::CheckToken;
    if (!reply.answered) return with_text(mode, sign_in_text::kTokenNetwork);
    if (!reply.json) return with_text(mode, sign_in_text::kTokenInvalid);
    const JsonNode* account = json_lookup(reply.json, "account");
    // All three must hold: "ok", a true "has_account", and an "account" member. The names are then
    // read from inside "account".
    if (answer_ok(reply.json) && json_get_bool(reply.json, "has_account", 0) && account) {
        AuthOutcome out;
        out.mode = mode;
        out.success = true;
        // The stored token is the one the user pasted, since the answer is not read for a token.
        out.token = cap_field(pasted_token, kTokenBytes);
        out.account_uid = cap_field(text_or(account, "account_uid", ""), kUidBytes);
        out.email = cap_field(text_or(account, "holder_email", ""), kNameBytes);
        out.name = cap_field(text_or(account, "holder_name", ""), kNameBytes);
        out.message = std::string(sign_in_text::kTokenVerified);
        return out;
    }
    return with_text(mode, text_or(reply.json, "error", sign_in_text::kTokenRefused));
}

AuthOutcome claim_handoff_outcome(const Reply& reply) {
    AuthOutcome out;
    out.mode = AuthMode::ClaimHandoff;
    // Every failure here, including an unanswered exchange whose json is null, returns success
    // false and an empty message.
    if (!reply.json || !answer_ok(reply.json)) return out;
    const auto token = text_member(reply.json, "token");
    if (!token || !is_token(*token)) return out;
    out.success = true;
    out.token = cap_field(*token, kTokenBytes);
    out.account_uid = cap_field(text_or(reply.json, "account_uid", ""), kUidBytes);
    out.email = cap_field(text_or(reply.json, "customer_email", ""), kNameBytes);
    out.name = cap_field(text_or(reply.json, "customer_name", ""), kNameBytes);
    out.message = std::string(sign_in_text::kHandoffConnected);
    return out;
}

std::optional<std::string> answer_csrf_token(const JsonNode* answer) {
    // Reads the member whether or not the answer was a success. An empty string yields nothing.
    const auto csrf = text_member(answer, "csrf_token");
    if (!csrf) return std::nullopt;
    return cap_field(*csrf, kCsrfBytes);
}

std::int32_t browser_lifetime_s(const JsonNode* answer) {
    // The value is clamped in 64 bits before narrowing. For example, 30 becomes 60, 5000 becomes
    // 900, and a missing value gives 600.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(hub::core::json_get_int(answer, "expires_in", 600), 60, 900));
}

BrowserStart browser_start_outcome(const Reply& reply) {
    BrowserStart out;
    if (!reply.answered) {
        out.message = std::string(sign_in_text::kBrowserStartNetwork);
        return out;
    }
    if (!reply.json) {
        out.message = std::string(sign_in_text::kBrowserStartUnexpected);
        return out;
    }
    const auto device_code = text_member(reply.json, "device_code");
    const auto verify_url = text_member(reply.json, "verify_url");
    // Both a device code and a URL to open are needed to continue. Otherwise the text is the
    // "error" member, then "message", then the fixed failure text.
    if (!device_code || !verify_url) {
        out.message = text_or(reply.json, "error", text_or(reply.json, "message", sign_in_text::kBrowserStartFailed));
        return out;
    }
    out.success = true;
    out.device_code = cap_field(*device_code, kCsrfBytes);
    // A missing poll secret becomes empty rather than making the start fail.
    out.poll_secret = cap_field(text_or(reply.json, "poll_secret", ""), kCsrfBytes);
    out.verify_url = cap_field(*verify_url, 640);
    // The first of these names with a non-empty string supplies the code shown to the user, cut to
    // 63 UTF-16 units.
    for (const std::string_view name : {"user_code", "code", "short_code"}) {
        if (const auto code = text_member(reply.json, name)) {
            out.user_code = hub::core::cap_utf16_units(*code, 63);
            break;
        }
    }
    // The answer's own "expires_in", clamped to 60 to 900 seconds.
    out.lifetime_s = browser_lifetime_s(reply.json);
    return out;
}

BrowserPoll browser_poll_outcome(const Reply& reply) {
    BrowserPoll out;
    // An unanswered or non-JSON poll keeps the status "pending", so poll_verdict says Pending and
    // polling goes on.
    if (!reply.answered || !reply.json) return out;
    const JsonNode* a = reply.json;
    out.status = cap_field(text_or(a, "status", "pending"), 48);
    // Only a "tvcl_" token is ever taken as the sync token.
    if (const auto token = text_member(a, "sync_token"); token && is_token(*token)) {
        out.token = cap_field(*token, kTokenBytes);
    } else if (const auto other = text_member(a, "token"); other && is_token(*other)) {
        out.token = cap_field(*other, kTokenBytes);
    }
    out.account_uid = cap_field(text_or(a, "account_uid", ""), kUidBytes);
    // The first of the later names that is a string, even an empty one.
    const auto first_of = [&](std::string_view preferred, std::string_view second, std::string_view third) {
        // An empty preferred value is skipped. After that, an empty string under the second name
        // still ends the search before the third name.
        if (const auto v = text_member(a, preferred)) return std::string(*v);
        for (const std::string_view name : {second, third}) {
            const JsonNode* v = json_lookup(a, name);
            if (v && v->is_string()) return std::string(v->text());
        }
        return std::string();
    };
    out.email = cap_field(first_of("email", "customer_email", "holder_email"), kNameBytes);
    out.name = cap_field(first_of("holder_name", "customer_name", "name"), kNameBytes);
    // The text is "error" if present, else "message", else empty.
    out.message = text_or(a, "error", text_or(a, "message", ""));
    return out;
}

PollVerdict poll_verdict(std::string_view status) {
    using hub::core::equals_ascii_nocase;
    // The comparison ignores ASCII case, so "Approved" also counts as approved.
    if (equals_ascii_nocase(status, "approved")) return PollVerdict::Approved;
    for (const std::string_view end : {"expired", "denied", "cancelled", "error"}) {
        if (equals_ascii_nocase(status, end)) return PollVerdict::Failed;
    }
    // Any other status, including an empty or unknown one, keeps the wait going.
    return PollVerdict::Pending;
}

void BrowserWait::begin(const BrowserStart& start, std::uint32_t now_ms) {
    device_code_ = start.device_code;
    poll_secret_ = start.poll_secret;
    user_code_ = start.user_code;
    active_ = true;
    // A lifetime below 1 second falls back to 600000 ms. Otherwise, 900 s becomes 900000 ms.
    const std::uint32_t wait_ms = start.lifetime_s < 1 ? 600'000u : static_cast<std::uint32_t>(start.lifetime_s) * 1000u;
    // The sum may wrap past 2^32. tick handles this through the signed difference.
    deadline_ms_ = now_ms + wait_ms;
}

BrowserWait::Tick BrowserWait::tick(std::uint32_t now_ms) const {
    // Stop is returned when there is no active wait or no device code to poll with.
    if (!active_ || device_code_.empty()) return Tick::Stop;
    // Tick counts wrap after 49.7 days; the signed difference still says which comes first.
    return static_cast<std::int32_t>(now_ms - deadline_ms_) < 0 ? Tick::Poll : Tick::Expired;
}

void BrowserWait::cancel() {
    // Moving the generation on makes is_current false for every answer to the cancelled request.
    ++generation_;
    active_ = false;
    device_code_.clear();
    poll_secret_.clear();
    user_code_.clear();
}

void apply_sign_in(hub::core::Settings& s, const AuthOutcome& result) {
    take_account(s, result.token, result.account_uid, result.email, result.name);
    // Every completed sign-in turns automatic drive mounting and backup back on.
    s.auto_mount_drive = true;
    s.auto_backup = true;
    // The account is recorded in the saved list only when the stored token is a real sync token.
    if (hub::core::is_sync_token(s.sync_token)) hub::core::record_active_account(s);
}

bool apply_switch_to_saved(hub::core::Settings& s, std::size_t index) {
    // An out-of-range index or an empty saved token returns before anything changes.
    if (index >= s.saved_accounts.size() || s.saved_accounts[index].sync_token.empty()) return false;
    // The record is copied rather than referenced, because record_active_account receives the
    // whole settings block that holds the list.
    const hub::core::SavedAccount record = s.saved_accounts[index];
    // Saves the outgoing account before its fields are replaced.
    if (hub::core::is_sync_token(s.sync_token)) hub::core::record_active_account(s);
    // When the tokens differ, a field that is empty in the record clears the stored one rather
    // than keeping the previous account's value.
    take_account(s, record.sync_token, record.account_uid, record.email, record.holder_name);
    // Records the account that has just been switched to.
    hub::core::record_active_account(s);
    return true;
}

void apply_sign_out(hub::core::Settings& s, bool forget) {
    if (forget) {
        std::erase_if(s.saved_accounts, [&](const hub::core::SavedAccount& r) {
            // Matches a saved record by the same token, or by the same account uid ignoring ASCII
            // case. An empty value on either side never matches.
            return (!s.sync_token.empty() && r.sync_token == s.sync_token) ||
                   (!s.account_uid.empty() && !r.account_uid.empty() &&
                    hub::core::equals_ascii_nocase(r.account_uid, s.account_uid));
        });
    } else {
        // Adding another account keeps the current one saved so it can be switched back to later.
        if (hub::core::is_sync_token(s.sync_token)) hub::core::record_active_account(s);
        s.customer_email.clear();
        s.holder_name.clear();
    }
    // Both paths end with no token and no account uid.
    s.sync_token.clear();
    s.account_uid.clear();
}

std::string switch_connection_line(std::string_view holder_name, std::string_view email) {
    if (!holder_name.empty() && !email.empty()) {
        // Name and email together. Otherwise the email alone, or the fixed switching text when
        // there is no email.
        return "\U0001F464 " + std::string(holder_name) + " (" + std::string(email) + ")  \u2022  Syncing...";
    }
    if (!email.empty()) return "\U0001F464 " + std::string(email) + "  \u2022  Syncing...";
    return std::string(sign_in_text::kSwitching);
}

std::string managed_signed_out_line(std::string_view windows_user, std::string_view company_name) {
    // Falls back on a fixed company text when no company name is given.
    const std::string company = company_name.empty() ? std::string("Managed Business IT") : std::string(company_name);
    if (windows_user.empty()) return company + "  \u2022  24/7 Managed Business IT & Support";
    return "\U0001F464 PC User: " + std::string(windows_user) + "  \u2022  " + company + " (24/7 RMM & Support)";
}

std::string web_app_url(std::string_view service_url, std::string_view sync_token, bool plain) {
    std::string url = std::string(service_url) + "/cloud_app.php";
    // The token is added only when plain is false and a token exists. It is percent-encoded within
    // 512 bytes.
    if (!plain && !sync_token.empty()) url += "?platform=windows&connect_token=" + percent_encode(sync_token, 512);
    // The whole URL is cut to 1200 bytes, so a very long base URL can cut off the query.
    return cap_field(url, 1200);
}

std::string device_name_or_default(std::string_view computer_name) {
    // An empty computer name falls back on kDefaultDeviceName.
    if (computer_name.empty()) return std::string(kDefaultDeviceName);
    return cap_field(computer_name, kNameBytes);
}

}  // namespace hub::service
