/*
 * Checks the sign-in helpers: local checks made before any request, form and JSON bodies, the
 * reading of replies into AuthOutcome, BrowserStart and BrowserPoll values, and the BrowserWait
 * timer with its request ids. It also checks how apply_sign_in, apply_switch_to_saved and
 * apply_sign_out change Settings and its saved account list. Replies come from the same Answer
 * helper as the billing tests, so each reader sees no answer, an answer that is not JSON, and
 * JSON.
 */
#include "hub/service/sign_in.h"

#include <gtest/gtest.h>

namespace hub::service {
namespace {

using hub::core::SavedAccount;
using hub::core::Settings;

TEST(SignInChecks, RefuseBeforeAnyRequest) {
    EXPECT_FALSE(check_identifier("").ok);
    EXPECT_EQ(check_identifier("").text, sign_in_text::kNeedIdentifier);
    EXPECT_EQ(check_identifier("jamie@example.com").text, sign_in_text::kSendingCode);
    // A code must be exactly six characters; five, seven and empty are all refused before any
    // request.
    for (const char* code : {"12345", "1234567", ""}) EXPECT_FALSE(check_code(code).ok) << code;
    EXPECT_TRUE(check_code("123456").ok);
    EXPECT_TRUE(check_pasted_token("tvcl_123456789012345").ok);   // 20 bytes: enough
    EXPECT_FALSE(check_pasted_token("tvcl_12345678901234").ok);  // 19 bytes
    // Length alone is not enough: a pasted token needs the "tvcl_" prefix.
    EXPECT_FALSE(check_pasted_token("tvp_1234567890123456789").ok);

    // A complete code is exactly six digits; a letter or a blank inside fails even at the right
    // length.
    EXPECT_TRUE(is_complete_code(u"004213"));
    for (const char16_t* text : {u"00421", u"0042131", u"00421a", u"00 421"}) EXPECT_FALSE(is_complete_code(text));
}

// Leading whitespace is skipped and the token ends at the first blank; it must start with "tvcl_"
// right there, be at least 20 characters, and is cut to 255, so 5 + 300 characters give "tvcl_"
// plus 250.
TEST(SignInChecks, TheClipboardsToken) {
    const std::u16string long_token = u"tvcl_" + std::u16string(300, u'x');
    struct Case { std::u16string clip; std::optional<std::string> token; };
    const Case cases[] = {
        {u"tvcl_abcdefghijklmnopq", "tvcl_abcdefghijklmnopq"},
        {u" \t\r\ntvcl_abcdefghijklmnopq\r\n", "tvcl_abcdefghijklmnopq"},  // blanks before, a line end after
        {u"tvcl_abcdefghijklmnopq and more", "tvcl_abcdefghijklmnopq"},
        {u"tvcl_abcdefghijklmn", std::nullopt},  // 19 characters
        {u"token: tvcl_abcdefghijklmnopq", std::nullopt},
        {u"", std::nullopt},
        {long_token, "tvcl_" + std::string(250, 'x')},  // at most 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip.size() << " units");
        EXPECT_EQ(token_from_clipboard(c.clip), c.token);
    }
}

TEST(SignInRequests, BodiesEncodeTheirValues) {
    // Every value is percent-encoded: "+" becomes %2B, "@" becomes %40, "/" becomes %2F, and in
    // the next form "'" becomes %27 and a space becomes %20; os_platform is always Windows.
    EXPECT_EQ(request_code_form("jo+1@example.com", "c/s"), "identifier=jo%2B1%40example.com&csrf_token=c%2Fs");
    EXPECT_EQ(verify_code_form("123456", "JO'S PC", "c"),
              "pin_code=123456&os_platform=Windows&device_name=JO%27S%20PC&csrf_token=c");
    // An empty token still sends its key with an empty value.
    EXPECT_EQ(claim_handoff_form("PC", ""), "os_platform=Windows&device_name=PC&care_auth_token=");
    // The device label is JSON-escaped, so its quotes arrive as \".
    EXPECT_EQ(browser_start_body("Jo \"Den\" PC"),
              R"({"action":"start","app_type":"hub","platform":"windows","device_label":"Jo \"Den\" PC"})");
    EXPECT_EQ(browser_poll_body("dc", "ps"), R"({"action":"poll","device_code":"dc","poll_secret":"ps"})");
    // An empty device name is replaced by "Windows PC".
    EXPECT_EQ(device_name_or_default(""), "Windows PC");
}

// An answer as a worker sees it; an empty text is an answer that is not JSON.
struct Answer {
    bool answered = false;
    std::optional<hub::core::JsonDocument> doc;
    [[nodiscard]] Reply reply() const { return Reply{answered, doc ? &doc->root() : nullptr}; }
};
Answer answer(std::string_view json) {
    Answer a;
    a.answered = true;
    if (!json.empty()) a.doc = hub::core::json_parse(json);
    return a;
}

TEST(SignInAnswers, EveryOutcomeHasItsText) {
    struct Case {
        const char* name;
        // Plain function pointer; the lambdas below capture nothing, so they convert to it.
        AuthOutcome (*interpret)(const Reply&);
        std::optional<std::string_view> json;  // nothing: no answer at all
        bool success;
        std::string_view text;
    };
    const auto verify = [](const Reply& r) { return verify_code_outcome(r); };
    const auto request = [](const Reply& r) { return request_code_outcome(r); };
    // A service "message" or "error" replaces the default text; a verify answer connects only with
    // a "tvcl_" token, while kyc_required or a provision_notice ends it without success and a
    // token with any other prefix asks for profile setup.
    const Case cases[] = {
        {"request: no answer", request, std::nullopt, false, sign_in_text::kCodeNetwork},
        {"request: not JSON", request, "", false, sign_in_text::kUnexpected},
        {"request: sent", request, R"({"ok":true})", true, sign_in_text::kCodeSent},
        {"request: service text", request, R"({"ok":true,"message":"Code sent to 07***123"})", true, "Code sent to 07***123"},
        {"request: refused", request, R"({"ok":false})", false, sign_in_text::kBadIdentifier},
        {"request: refused, said why", request, R"({"ok":false,"error":"Too many codes."})", false, "Too many codes."},
        {"verify: no answer", verify, std::nullopt, false, sign_in_text::kVerifyNetwork},
        {"verify: not JSON", verify, "", false, sign_in_text::kVerifyInvalid},
        {"verify: wrong", verify, R"({"ok":false})", false, sign_in_text::kWrongCode},
        {"verify: token", verify, R"({"ok":true,"token":"tvcl_abcdefghijklmnopq"})", true, sign_in_text::kConnected},
        {"verify: kyc", verify, R"({"ok":true,"kyc_required":true})", false, sign_in_text::kKycRequired},
        {"verify: notice", verify, R"({"ok":true,"provision_notice":"No vault yet."})", false, "No vault yet."},
        {"verify: neither", verify, R"({"ok":true,"token":"tvp_x"})", false, sign_in_text::kProfileSetup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = c.json ? answer(*c.json) : Answer{};
        const AuthOutcome out = c.interpret(a.reply());
        EXPECT_EQ(out.success, c.success);
        EXPECT_EQ(out.message, c.text);
    }

    Answer a = answer(R"({"ok":true,"token":"tvcl_abcdefghijklmnopq","account_uid":"acc_1",
        "customer_email":"jo@example.com","customer_name":"Jo","csrf_token":"next"})");
    AuthOutcome out = verify_code_outcome(a.reply());
    EXPECT_EQ((std::vector<std::string>{out.token, out.account_uid, out.email, out.name}),
              (std::vector<std::string>{"tvcl_abcdefghijklmnopq", "acc_1", "jo@example.com", "Jo"}));
    // The csrf_token from one answer is read back for the next request.
    EXPECT_EQ(answer_csrf_token(a.reply().json), "next");
    EXPECT_TRUE(verify_code_outcome(answer(R"({"ok":true,"kyc_required":true})").reply()).needs_web_setup);

    // check_token_outcome takes account details from the nested "account" object but keeps the
    // pasted token, since this answer carries none.
    a = answer(R"({"ok":true,"has_account":true,"account":{"account_uid":"acc_2","holder_email":"b@example.com","holder_name":"B"}})");
    out = check_token_outcome(a.reply(), "tvcl_pasted_pasted_pasted");
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.token, "tvcl_pasted_pasted_pasted");
    EXPECT_EQ(out.email, "b@example.com");
    EXPECT_EQ(check_token_outcome(answer(R"({"ok":false,"error":"Unknown token."})").reply(), "t").message, "Unknown token.");
    EXPECT_EQ(check_token_outcome(answer(R"({"ok":true,"has_account":false})").reply(), "t").message, sign_in_text::kTokenRefused);
    EXPECT_EQ(check_token_outcome(Reply{}, "t").message, sign_in_text::kTokenNetwork);

    EXPECT_TRUE(claim_handoff_outcome(answer(R"({"ok":true,"token":"tvcl_care_care_care_care"})").reply()).success);
    const AuthOutcome refused = claim_handoff_outcome(answer(R"({"ok":false,"error":"No care session."})").reply());
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "");  // a refused hand-over says nothing
}

TEST(BrowserSignIn, StartAndPollAnswers) {
    // An empty user_code falls back to "code", so the code shown is "AB12-CD34".
    Answer a = answer(R"({"ok":true,"device_code":"dc","poll_secret":"ps","user_code":"","code":"AB12-CD34",
        "verify_url":"http://x/approve","expires_in":5})");
    BrowserStart start = browser_start_outcome(a.reply());
    EXPECT_TRUE(start.success);
    EXPECT_EQ(start.user_code, "AB12-CD34");
    struct Case { std::string_view json; std::int32_t lifetime; };
    // The lifetime is raised to at least 60 s and cut to at most 900 s, defaults to 600 s when
    // absent, and a numeric string such as "300" is read as a number.
    const Case lifetimes[] = {{R"({"expires_in":5})", 60}, {R"({"expires_in":3600})", 900}, {R"({})", 600},
                              {R"({"expires_in":"300"})", 300}};
    for (const Case& c : lifetimes) EXPECT_EQ(browser_lifetime_s(&answer(c.json).doc->root()), c.lifetime) << c.json;
    EXPECT_EQ(browser_start_outcome(answer(R"({"ok":false,"message":"Busy."})").reply()).message, "Busy.");
    // Without ok true, a start answer fails even when it carries a device code.
    EXPECT_EQ(browser_start_outcome(answer(R"({"device_code":"dc"})").reply()).message, sign_in_text::kBrowserStartFailed);
    EXPECT_EQ(browser_start_outcome(answer("").reply()).message, sign_in_text::kBrowserStartUnexpected);
    EXPECT_EQ(browser_start_outcome(Reply{}).message, sign_in_text::kBrowserStartNetwork);

    // The status is matched without regard to case, so "Approved" counts as approved.
    a = answer(R"({"status":"Approved","token":"tvcl_browser_browser_x","customer_email":"c@example.com","name":"C"})");
    BrowserPoll poll = browser_poll_outcome(a.reply());
    EXPECT_EQ(poll_verdict(poll.status), PollVerdict::Approved);
    EXPECT_EQ(poll.token, "tvcl_browser_browser_x");
    EXPECT_EQ(poll.email, "c@example.com");
    EXPECT_EQ(poll.name, "C");
    // No answer reads as "pending", so a lost poll keeps the wait going rather than ending it.
    EXPECT_EQ(browser_poll_outcome(Reply{}).status, "pending");
    EXPECT_EQ(browser_poll_outcome(answer(R"({"status":"approved","sync_token":"not-a-token"})").reply()).token, "");
    // These end the wait whatever their case; "pending" and "slow_down" both keep polling.
    for (const char* s : {"expired", "DENIED", "cancelled", "error"}) EXPECT_EQ(poll_verdict(s), PollVerdict::Failed) << s;
    EXPECT_EQ(poll_verdict("pending"), PollVerdict::Pending);
    EXPECT_EQ(poll_verdict("slow_down"), PollVerdict::Pending);
}

// start() hands out a request id and makes every earlier id stale, so a late answer from an older
// click is dropped; without begin() the timer stops at once.
TEST(BrowserSignIn, TheWaitDropsStaleAnswersAndExpires) {
    BrowserWait wait;
    const std::uint32_t first = wait.start();
    const std::uint32_t second = wait.start();  // a second click before the first answered
    EXPECT_FALSE(wait.is_current(first));
    EXPECT_TRUE(wait.is_current(second));
    EXPECT_EQ(wait.tick(0), BrowserWait::Tick::Stop);

    BrowserStart start;
    start.device_code = "dc";
    start.lifetime_s = 60;
    const std::uint32_t now = 0xFFFFF000u;  // the tick count wraps during the wait
    wait.begin(start, now);
    // The sums wrap past zero in 32-bit arithmetic, yet 59 999 ms still polls and 60 000 ms, the
    // 60 s lifetime, expires.
    EXPECT_EQ(wait.tick(now + 59'999), BrowserWait::Tick::Poll);
    EXPECT_EQ(wait.tick(now + 60'000), BrowserWait::Tick::Expired);
    // The cancel also clears the device code, checked at the end of the test.
    wait.cancel();  // a poll answer on its way is now stale, and the timer stops
    EXPECT_FALSE(wait.is_current(second));
    EXPECT_EQ(wait.tick(now + 1), BrowserWait::Tick::Stop);
    EXPECT_TRUE(wait.device_code().empty());
}

// Builds Settings signed in once, starting from defaults.
Settings signed_in_as(std::string token, std::string uid, std::string email) {
    Settings s;
    AuthOutcome r;
    r.token = std::move(token);
    r.account_uid = std::move(uid);
    r.email = std::move(email);
    apply_sign_in(s, r);
    return s;
}

AuthOutcome result(std::string token, std::string uid, std::string email, std::string name = "") {
    AuthOutcome r;
    r.token = std::move(token);
    r.account_uid = std::move(uid);
    r.email = std::move(email);
    r.name = std::move(name);
    return r;
}

std::vector<std::string> saved_tokens(const Settings& s) {
    std::vector<std::string> out;
    for (const SavedAccount& r : s.saved_accounts) out.push_back(r.sync_token);
    return out;
}

// The saved list keeps at most six accounts, newest first, and the test expects sign-in to leave
// auto_mount_drive and auto_backup on.
TEST(SavedAccounts, SignInsFillTheListMostRecentFirst) {
    Settings s;
    for (int i = 1; i <= 7; ++i) {
        apply_sign_in(s, result("tvcl_token_" + std::to_string(i), "acc_" + std::to_string(i),
                                "u" + std::to_string(i) + "@example.com", "User " + std::to_string(i)));
    }
    EXPECT_EQ(saved_tokens(s), (std::vector<std::string>{"tvcl_token_7", "tvcl_token_6", "tvcl_token_5", "tvcl_token_4",
                                                          "tvcl_token_3", "tvcl_token_2"}));  // the 7th pushed the 1st out
    EXPECT_TRUE(s.auto_mount_drive && s.auto_backup);

    // Signing in again moves the account to the front, once, keeping its email when none came.
    apply_sign_in(s, result("tvcl_token_4b", "acc_4", ""));
    EXPECT_EQ(saved_tokens(s).front(), "tvcl_token_4b");
    EXPECT_EQ(s.saved_accounts.size(), 6u);
    EXPECT_EQ(s.saved_accounts.front().email, "u4@example.com");
    EXPECT_EQ(s.saved_accounts.front().holder_name, "User 4");
}

TEST(SavedAccounts, ANewTokenWithoutAnAccountIdForgetsThePreviousOne) {
    Settings s = signed_in_as("tvcl_first_person_token", "acc_first", "first@example.com");
    // A token without an account id clears the current account id and email instead of inheriting
    // them, while the previous account stays in the list as its own record.
    apply_sign_in(s, result("tvcl_second_person_tok", "", ""));
    EXPECT_EQ(s.sync_token, "tvcl_second_person_tok");
    EXPECT_EQ(s.account_uid, "");  // not the first person's
    EXPECT_EQ(s.customer_email, "");
    EXPECT_EQ(saved_tokens(s), (std::vector<std::string>{"tvcl_second_person_tok", "tvcl_first_person_token"}))
        << "the first person's record stays their own";

    // The same token again keeps what it knew.
    apply_sign_in(s, result("tvcl_second_person_tok", "acc_second", "second@example.com"));
    // The same token without details keeps the account id and email it already had.
    apply_sign_in(s, result("tvcl_second_person_tok", "", ""));
    EXPECT_EQ(s.account_uid, "acc_second");
    EXPECT_EQ(s.customer_email, "second@example.com");
}

TEST(SavedAccounts, SwitchSignOutAndAdd) {
    Settings s = signed_in_as("tvcl_first_person_token", "acc_1", "one@example.com");
    apply_sign_in(s, result("tvcl_second_person_tok", "acc_2", "two@example.com"));
    // Index 2 is past the end of a two-account list, so the switch is refused; index 1 is the
    // older account, which moves to the front.
    EXPECT_FALSE(apply_switch_to_saved(s, 2));
    ASSERT_TRUE(apply_switch_to_saved(s, 1));
    EXPECT_EQ(s.sync_token, "tvcl_first_person_token");
    EXPECT_EQ(s.account_uid, "acc_1");
    EXPECT_EQ(s.customer_email, "one@example.com");
    EXPECT_EQ(saved_tokens(s), (std::vector<std::string>{"tvcl_first_person_token", "tvcl_second_person_tok"}));

    // Add or switch keeps the account in the list and clears the names.
    Settings added = s;
    // With false, the identity is cleared but the account stays saved; with true, its record
    // leaves the list while customer_email is kept.
    apply_sign_out(added, false);
    EXPECT_TRUE(added.sync_token.empty() && added.account_uid.empty() && added.customer_email.empty());
    EXPECT_EQ(added.saved_accounts.size(), 2u);

    // Sign out forgets it, keeping the email for the next sign-in.
    apply_sign_out(s, true);
    EXPECT_TRUE(s.sync_token.empty() && s.account_uid.empty());
    EXPECT_EQ(s.customer_email, "one@example.com");
    EXPECT_EQ(saved_tokens(s), std::vector<std::string>{"tvcl_second_person_tok"});
}

TEST(SignInTexts, LinesAndAddresses) {
    // With no email the line says only "Switching account...", even when a name is known.
    EXPECT_EQ(switch_connection_line("Jo", "jo@example.com"), "\U0001F464 Jo (jo@example.com)  \u2022  Syncing...");
    EXPECT_EQ(switch_connection_line("", "jo@example.com"), "\U0001F464 jo@example.com  \u2022  Syncing...");
    EXPECT_EQ(switch_connection_line("Jo", ""), "Switching account...");
    // Names the PC user when one is given, otherwise the provider name with a fixed support line.
    EXPECT_EQ(managed_signed_out_line("sam", ""), "\U0001F464 PC User: sam  \u2022  Managed Business IT (24/7 RMM & Support)");
    EXPECT_EQ(managed_signed_out_line("", "Acme IT"), "Acme IT  \u2022  24/7 Managed Business IT & Support");
    // The connect_token is added, percent-encoded, only when the token is non-empty and the third
    // argument is false.
    EXPECT_EQ(web_app_url("https://c.example", "tvcl_a+b", false),
              "https://c.example/cloud_app.php?platform=windows&connect_token=tvcl_a%2Bb");
    EXPECT_EQ(web_app_url("https://c.example", "tvcl_a", true), "https://c.example/cloud_app.php");
    EXPECT_EQ(web_app_url("https://c.example", "", false), "https://c.example/cloud_app.php");
}

}  // namespace
}  // namespace hub::service
