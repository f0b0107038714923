/*
 * Checks the billing helpers end to end: request bodies and queries, the reading of service
 * replies into BillingResult values for checkout, tier switch, downgrade, cancel and resume, the
 * PaymentWatch timer, and the exact prompt texts. Every reply test builds its Reply through the
 * local Answer helper, so each reader sees three shapes: no answer, an answer that is not JSON,
 * and parsed JSON. The already-paid path is tested in order: checkout_result first asks for
 * verify_now, then already_paid_result turns the verify reply into either success or a fallback to
 * polling.
 */
#include "hub/service/billing.h"

#include <gtest/gtest.h>

namespace hub::service {
namespace {

constexpr std::string_view kBase = "https://cloud.example";
// Every BillingResult is expected to carry this token back unchanged.
constexpr std::string_view kToken = "tvcl_current_token_0001";

// A reply as a worker sees it; an empty text is an answer that is not JSON.
struct Answer {
    // False models a request that got no reply at all; reply() then gives answered false with a
    // null json pointer.
    bool answered = false;
    // The Reply from reply() points into this document, so a Reply must not be used after its
    // Answer is gone.
    std::optional<hub::core::JsonDocument> doc;
    // With answered true and no document, the json pointer is null, which the readers treat as a
    // reply that is not JSON.
    [[nodiscard]] Reply reply() const { return Reply{answered, doc ? &doc->root() : nullptr}; }
};
// An empty text leaves doc empty on purpose, so answer("") stands for an unparsable reply rather
// than an empty object.
Answer answer(std::string_view json) {
    Answer a;
    a.answered = true;
    if (!json.empty()) a.doc = hub::core::json_parse(json);
    return a;
}
// The default Answer has answered false, the network-failure case.
Answer no_answer() { return Answer{}; }

TEST(BillingRequests, BodiesAndQueries) {
    // The second argument picks the interval (true gives "annual") and the third gives auto_renew
    // as 0 or 1; the next case shows a quote in the plan code escaped inside the JSON string.
    EXPECT_EQ(checkout_body("cloud_500", true, false),
              R"({"action":"create_upgrade_checkout","plan_code":"cloud_500","addon_code":"none",)"
              R"("billing_interval":"annual","auto_renew":0,"return_path":"/cloud_app.php?platform=windows"})");
    EXPECT_EQ(checkout_body("c\"x", false, true),
              R"({"action":"create_upgrade_checkout","plan_code":"c\"x","addon_code":"none",)"
              R"("billing_interval":"monthly","auto_renew":1,"return_path":"/cloud_app.php?platform=windows"})");
    EXPECT_EQ(tier_switch_body("cloud_2tb"), R"({"action":"admin_self_upgrade_vault","plan_code":"cloud_2tb"})");
    EXPECT_EQ(downgrade_body("cloud_100"), R"({"action":"customer_downgrade_plan","plan_code":"cloud_100","addon_code":"none"})");
    EXPECT_EQ(cancel_body(), R"({"action":"cancel_subscription"})");
    EXPECT_EQ(resume_body(42), R"({"action":"resume_subscription","care_plan_id":42})");
    EXPECT_EQ(billing_query(BillingKind::Resume), "action=resume_subscription");
    // The signature is percent-encoded in the query: "+" becomes %2B, "/" becomes %2F and each "="
    // becomes %3D.
    EXPECT_EQ(verify_payment_query(7, "a+b/c=="), "action=verify_upgrade_payment&plan_id=7&sig=a%2Bb%2Fc%3D%3D");
    // A non-zero first argument wins; zero falls back to the second, so (0, 7) gives 7.
    EXPECT_EQ(resume_care_plan_id(9, 7), 9);
    EXPECT_EQ(resume_care_plan_id(0, 7), 7);
}

// A retry is expected only for plan "cloud_2000" and only when the answer is a refusal without a
// quote; an accepted answer, a quote, another plan code or no answer at all gives no retry.
TEST(BillingAnswers, LargePlanIsRetriedOnlyWhenRefused) {
    const Answer refused = answer(R"({"ok":false,"error":"unknown plan"})");
    const Answer quoted = answer(R"({"ok":false,"quote":{"can_downgrade":false}})");
    const Answer ok = answer(R"({"ok":true})");
    EXPECT_TRUE(tier_switch_retry(refused.reply(), "cloud_2000"));
    EXPECT_TRUE(checkout_retry(refused.reply(), "cloud_2000"));
    // The quote marks the refusal as a downgrade offer rather than an unknown plan, so no retry
    // here.
    EXPECT_FALSE(checkout_retry(quoted.reply(), "cloud_2000"));
    EXPECT_FALSE(checkout_retry(refused.reply(), "cloud_2tb"));
    EXPECT_FALSE(tier_switch_retry(ok.reply(), "cloud_2000"));
    EXPECT_FALSE(tier_switch_retry(no_answer().reply(), "cloud_2000"));
    EXPECT_TRUE(checkout_retry(answer("").reply(), "cloud_2000"));  // an answer that is not JSON is a refusal
}

TEST(BillingAnswers, TierSwitchAndPlanActions) {
    // tier_switch routes the case to tier_switch_result instead of billing_action_result; a
    // nullopt json means no answer, an empty one means not JSON.
    struct Case {
        const char* name;
        BillingKind kind;
        bool tier_switch;
        std::optional<std::string_view> json;
        bool success;
        std::string_view message;
    };
    // A service "message" or "error" string replaces the default text even when it is empty, as
    // the resume and cancel-empty-error rows show; no answer always gives kNetworkError, and
    // tier-switch results report the Checkout kind.
    const Case cases[] = {
        {"tier ok", BillingKind::Checkout, true, R"({"ok":true})", true, billing_text::kAdminTierUpdated},
        {"tier ok, says", BillingKind::Checkout, true, R"({"ok":true,"message":"Now 2 TB"})", true, "Now 2 TB"},
        {"tier refused", BillingKind::Checkout, true, R"({"ok":false})", false, billing_text::kAdminTierFailed},
        {"tier no answer", BillingKind::Checkout, true, std::nullopt, false, billing_text::kNetworkError},
        {"downgrade", BillingKind::Downgrade, false, R"({"ok":true})", true, billing_text::kDowngradeScheduled},
        {"downgrade refused", BillingKind::Downgrade, false, R"({"ok":false})", false, billing_text::kDowngradeFailed},
        {"cancel", BillingKind::Cancel, false, R"({"ok":true})", true, billing_text::kCancelled},
        {"cancel refused", BillingKind::Cancel, false, R"({"ok":false,"error":"Nope"})", false, "Nope"},
        {"cancel empty error", BillingKind::Cancel, false, R"({"ok":false,"error":""})", false, ""},
        {"cancel not JSON", BillingKind::Cancel, false, "", false, billing_text::kNothingToCancel},
        {"resume", BillingKind::Resume, false, R"({"ok":true,"message":""})", true, ""},
        {"resume refused", BillingKind::Resume, false, R"({"ok":false})", false, billing_text::kResumeFailed},
        {"resume no answer", BillingKind::Resume, false, std::nullopt, false, billing_text::kNetworkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = c.json ? answer(*c.json) : no_answer();
        const BillingResult r =
            c.tier_switch ? tier_switch_result(a.reply(), kToken) : billing_action_result(c.kind, a.reply(), kBase, kToken);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
        // None of these answers opens a page; only resume with requires_checkout does, tested
        // below.
        EXPECT_TRUE(r.url_to_open.empty());
        EXPECT_EQ(r.token, kToken);
    }

    // Resume answered with requires_checkout counts as success and opens a page: the base joined
    // with "/subscriptions.php" when checkout_url is absent, else the base joined with the given
    // path.
    for (const auto& [json, url] : {std::pair{R"({"ok":false,"requires_checkout":true})", "https://cloud.example/subscriptions.php"},
                                    std::pair{R"({"ok":false,"requires_checkout":true,"checkout_url":"/pay?x=1"})",
                                              "https://cloud.example/pay?x=1"}}) {
        const Answer a = answer(json);
        const BillingResult r = billing_action_result(BillingKind::Resume, a.reply(), kBase, kToken);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.url_to_open, url);
        EXPECT_EQ(r.message, billing_text::kResumeCheckout);
    }
}

TEST(BillingAnswers, Checkout) {
    struct Case {
        const char* name;
        std::optional<std::string_view> json;
        bool success;
        std::string_view url;
        bool poll;
        bool verify_now;
        std::string_view message;
    };
    // Payment polling needs both plan_id and sig; already_paid with a sig skips the page and asks
    // for verify_now with an empty message, while without a sig it falls back to opening the page;
    // an accepted answer without a link is still a failure.
    const Case cases[] = {
        {"opens and watches", R"({"ok":true,"plan_id":7,"sig":"s/1","checkout_url":"/checkout.php?id=7"})", true,
         "https://cloud.example/checkout.php?id=7", true, false, billing_text::kCheckoutOpened},
        {"opens, nothing to watch", R"({"ok":true,"plan_id":7,"checkout_url":"https://pay.example/c"})", true,
         "https://pay.example/c", false, false, billing_text::kCheckoutOpened},
        {"already paid: verify", R"({"ok":true,"plan_id":7,"sig":"s","already_paid":true,"checkout_url":"/c"})", false,
         "", false, true, ""},
        {"already paid without sig", R"({"ok":true,"plan_id":7,"already_paid":true,"checkout_url":"/c"})", true,
         "https://cloud.example/c", false, false, billing_text::kCheckoutOpened},
        {"no link", R"({"ok":true,"plan_id":7,"sig":"s"})", false, "", false, false, billing_text::kCheckoutUnavailable},
        {"refused", R"({"ok":false})", false, "", false, false, billing_text::kNotEligible},
        {"refused, says", R"({"ok":false,"error":"Already on it","quote":{"can_downgrade":false}})", false, "", false,
         false, "Already on it"},
        {"no answer", std::nullopt, false, "", false, false, billing_text::kBillingNetworkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = c.json ? answer(*c.json) : no_answer();
        const BillingResult r = checkout_result(a.reply(), "cloud_500", kBase, kToken);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.url_to_open, c.url);
        EXPECT_EQ(r.poll_payment, c.poll);
        EXPECT_EQ(r.verify_now, c.verify_now);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(r.downgrade_offer);
        // plan_id and signature are kept only when a poll or a verify will use them; otherwise
        // they stay 0 and empty.
        if (r.poll_payment || r.verify_now) {
            EXPECT_EQ(r.plan_id, 7);
        } else {
            EXPECT_EQ(r.plan_id, 0);
            EXPECT_TRUE(r.signature.empty());
        }
    }

    // A refusal whose quote allows a downgrade becomes an offer; the string "true" counts as well,
    // and a reason that is not a string falls back to kDowngradeQuestion.
    for (const auto& [json, question] :
         {std::pair{R"({"ok":false,"quote":{"can_downgrade":true},"reason":"Move to 100 GB on 1 May?"})",
                    std::string_view("Move to 100 GB on 1 May?")},
          std::pair{R"({"ok":false,"quote":{"can_downgrade":"true"},"reason":5})", billing_text::kDowngradeQuestion}}) {
        const Answer a = answer(json);
        const BillingResult r = checkout_result(a.reply(), "cloud_100", kBase, kToken);
        EXPECT_TRUE(r.downgrade_offer);
        // The downgrade code echoes the plan code passed to checkout_result, not a value from the
        // answer.
        EXPECT_EQ(r.downgrade_code, "cloud_100");
        EXPECT_EQ(r.downgrade_question, question);
        EXPECT_FALSE(r.success);
    }
}

TEST(BillingAnswers, AlreadyPaidIsActivatedOnlyWhenVerified) {
    const Answer checkout = answer(R"({"ok":true,"plan_id":7,"sig":"s","already_paid":true})");
    const BillingResult pending = checkout_result(checkout.reply(), "cloud_500", kBase, kToken);
    ASSERT_TRUE(pending.verify_now);

    // Activation needs both ok and paid to be true in the verify answer.
    const BillingResult verified = already_paid_result(pending, answer(R"({"ok":true,"paid":true})").reply());
    EXPECT_TRUE(verified.success);
    EXPECT_EQ(verified.message, billing_text::kVerified);
    EXPECT_FALSE(verified.poll_payment);

    // Any other verify answer, including non-JSON and none, falls back to polling with plan 7 and
    // sig "s" kept, no page to open, and verify_now cleared so the check is not repeated.
    for (const Answer& verify : {answer(R"({"ok":true,"paid":false})"), answer(R"({"ok":false,"paid":true})"),
                                 answer(""), no_answer()}) {
        const BillingResult r = already_paid_result(pending, verify.reply());
        EXPECT_NE(r.message, billing_text::kVerified);
        EXPECT_TRUE(r.message.empty());  // the plan message keeps "Contacting..."
        EXPECT_TRUE(r.poll_payment);
        EXPECT_TRUE(r.url_to_open.empty());
        EXPECT_EQ(r.plan_id, 7);
        EXPECT_EQ(r.signature, "s");
        EXPECT_FALSE(r.verify_now);
    }
}

// A title comes back only when ok and paid are both true; a missing plan_title gives "Upgraded
// Cloud Plan", and a missing ok counts as unconfirmed.
TEST(PaymentConfirmation, PaidAnswersOnly) {
    EXPECT_EQ(payment_confirmation(answer(R"({"ok":true,"paid":true,"plan_title":"Cloud 500 GB"})").reply()), "Cloud 500 GB");
    EXPECT_EQ(payment_confirmation(answer(R"({"ok":true,"paid":true})").reply()), "Upgraded Cloud Plan");
    EXPECT_FALSE(payment_confirmation(answer(R"({"ok":true,"paid":false})").reply()));
    EXPECT_FALSE(payment_confirmation(answer(R"({"paid":true})").reply()));
    EXPECT_FALSE(payment_confirmation(no_answer().reply()));
    EXPECT_EQ(payment_confirmed_text("Cloud 500 GB"), "Payment confirmed! Activated Cloud 500 GB.");
    // The title is inserted as plain text, never read as a format string.
    EXPECT_EQ(payment_confirmed_text("%s%n"), "Payment confirmed! Activated %s%n.");
    // Long titles are cut: a 400-character title gives a 319-byte text in total.
    EXPECT_EQ(payment_confirmed_text(std::string(400, 't')).size(), 319u);
}

// tick() reports Stop while nothing is watched; after start() it reports Verify 75 times, then
// stops and clears the plan and signature.
TEST(PaymentWatch, GivesUpAfterSeventyFiveTicksOfFourSeconds) {
    PaymentWatch watch;
    EXPECT_EQ(watch.tick(), PaymentWatch::Tick::Stop);  // nothing watched: the timer stops at once

    watch.start(7, "sig");
    int verifies = 0;
    while (watch.tick() == PaymentWatch::Tick::Verify) ++verifies;
    EXPECT_EQ(verifies, 75);
    // 75 ticks of kPaymentTickMs must come to 300 000 ms, which fixes the tick at 4000 ms.
    EXPECT_EQ(verifies * kPaymentTickMs, 300'000u);  // five minutes
    EXPECT_FALSE(watch.active());
    EXPECT_TRUE(watch.signature().empty());

    // A new checkout starts the count again; a confirmation or sign-out clears it.
    watch.start(8, "s2");
    // 74 ticks leave one before giving up; the new start() then resets the count to 0 and replaces
    // the plan id, so watching goes on.
    for (int i = 0; i < 74; ++i) ASSERT_EQ(watch.tick(), PaymentWatch::Tick::Verify);
    watch.start(9, "s3");
    EXPECT_EQ(watch.ticks(), 0u);
    EXPECT_EQ(watch.tick(), PaymentWatch::Tick::Verify);
    EXPECT_EQ(watch.plan_id(), 9);
    watch.clear();
    EXPECT_EQ(watch.tick(), PaymentWatch::Tick::Stop);
}

TEST(BillingQuestions, ExactTextsWithServiceValuesInserted) {
    EXPECT_EQ(cancel_question("1 May 2026"),
              "Cancel future recurring subscription renewals?\r\n\r\nYour current Cloud storage quota and Care features "
              "stay 100% active until 1 May 2026, with \u00A30 further charges afterward. Your encrypted files are never "
              "deleted.");
    // The date is inserted literally; "%s %n %%" appears unchanged in the text.
    EXPECT_NE(cancel_question("%s %n %%").find("until %s %n %%, with"), std::string::npos);

    EXPECT_EQ(auto_renew_question("cloud.example"),
              "Would you like this subscription to AUTO-RENEW automatically each billing period?\r\n\r\n"
              "\u2022 Click YES for Auto-Renewal (continuous protection & storage; turn off auto-renewal anytime in 1 "
              "click here or at cloud.example/subscriptions.php).\r\n"
              "\u2022 Click NO for a Single Term Only (pay once for 1 period; runs to the end of that agreement and stops "
              "automatically with \u00A30 further charges).\r\n"
              "\u2022 Click CANCEL to go back.\r\n\r\n"
              "Price-Change Promise: Your rate is locked for your current agreement, and we always email advance notice "
              "of any future price change with a 1-click option to cancel auto-renewal.");
    EXPECT_NE(auto_renew_question("100%s.example").find("at 100%s.example/subscriptions.php"), std::string::npos);

    // service_domain drops the scheme, user info, path and query but keeps a port, as the 8080
    // case shows.
    EXPECT_EQ(service_domain("https://cloud.example"), "cloud.example");
    EXPECT_EQ(service_domain("http://127.0.0.1:8080/base"), "127.0.0.1:8080");
    EXPECT_EQ(service_domain("https://user@cloud.example?x"), "cloud.example");
}

}  // namespace
}  // namespace hub::service
