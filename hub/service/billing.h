// Plan changes without the network: the questions asked before them, the request bodies, what each
// answer means, and the payment watch that waits for a checkout paid in the browser. account_win
// runs the requests on worker threads; the user interface applies their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/service/sign_in.h"

namespace hub::service {

namespace billing_text {
inline constexpr std::string_view kContacting = "Contacting Tovix Cloud Billing...";
inline constexpr std::string_view kAdminTierUpdated = "Master Admin storage tier updated immediately.";
inline constexpr std::string_view kAdminTierFailed = "Could not switch Master Admin tier.";
inline constexpr std::string_view kNetworkError = "Network error.";
inline constexpr std::string_view kBillingNetworkError = "Network error contacting billing server.";
inline constexpr std::string_view kVerified = "Plan upgrade verified and activated!";
inline constexpr std::string_view kCheckoutOpened =
    "Opened secure Square checkout in your browser \u2014 waiting for payment confirmation...";
inline constexpr std::string_view kCheckoutUnavailable = "Checkout link unavailable.";
inline constexpr std::string_view kDowngradeQuestion = "Schedule plan downgrade at the end of your current billing period?";
inline constexpr std::string_view kNotEligible = "Selected plan is already active or not eligible.";
inline constexpr std::string_view kDowngradeScheduled = "Plan downgrade scheduled for the end of your current billing period.";
inline constexpr std::string_view kDowngradeFailed = "Unable to schedule plan downgrade.";
inline constexpr std::string_view kCancelled = "Subscription set to end at period end. Full storage remains active until then.";
inline constexpr std::string_view kNothingToCancel = "No active recurring subscription to cancel.";
inline constexpr std::string_view kResumed = "Auto-renewal resumed! Your plan will continue without interruption.";
inline constexpr std::string_view kResumeFailed = "Could not resume subscription.";
inline constexpr std::string_view kResumeCheckout = "Opening Subscriptions Hub to set up automatic renewal...";
inline constexpr std::string_view kPlanChangeCancelled = "Plan change cancelled.";
inline constexpr std::string_view kDefaultUpgradedPlan = "Upgraded Cloud Plan";
inline constexpr std::string_view kAutoRenewCaption = "Tovix Hub \u2014 Choose Auto-Renewal Preference";
inline constexpr std::string_view kScheduleCaption = "Tovix Hub \u2014 Schedule Plan Change";
inline constexpr std::string_view kCancelCaption = "Tovix Hub \u2014 Cancel at Period End";
inline constexpr std::string_view kFootnote =
    "Upgrades prorate unused credit automatically via Square UK. Cancellations & downgrades take effect at period "
    "end \u2014 files are never deleted.";
}  // namespace billing_text

enum class BillingKind : std::int32_t { Checkout = 1, Downgrade = 2, Cancel = 3, Resume = 4 };

// What the Plan & Billing page asks for.
struct BillingRequest {
    BillingKind kind = BillingKind::Checkout;
    std::string plan_code;
    bool annual = false;
    bool auto_renew = true;
    bool master_admin = false;
    std::int64_t care_plan_id = 0;
};

// The plan that "cloud_2000" is retried as when the service refuses it.
inline constexpr std::string_view kLargePlanCode = "cloud_2000";
inline constexpr std::string_view kLargePlanRetryCode = "cloud_2tb";

// Request bodies; the plan code is escaped.
[[nodiscard]] std::string tier_switch_body(std::string_view plan_code);
[[nodiscard]] std::string checkout_body(std::string_view plan_code, bool annual, bool auto_renew);
[[nodiscard]] std::string downgrade_body(std::string_view plan_code);
[[nodiscard]] std::string cancel_body();
[[nodiscard]] std::string resume_body(std::int64_t care_plan_id);
// The query of a kind 2 to 4 request ("action=...").
[[nodiscard]] std::string_view billing_query(BillingKind kind);
// "action=verify_upgrade_payment&plan_id=<id>&sig=<signature percent-encoded>".
[[nodiscard]] std::string verify_payment_query(std::int64_t plan_id, std::string_view signature);

struct BillingResult {
    std::string token;  // the sync token the request went out with
    BillingKind kind = BillingKind::Checkout;
    bool success = false;
    bool downgrade_offer = false;
    std::string downgrade_code;
    std::string downgrade_question;
    bool poll_payment = false;
    std::int64_t plan_id = 0;
    std::string signature;
    std::string url_to_open;
    std::string message;  // empty: the plan message stays as it is
    // The checkout was paid already: verify it now (verify_payment_query) and finish with
    // already_paid_result before posting.
    bool verify_now = false;
};

// Whether a refused request for "cloud_2000" goes out once more as "cloud_2tb". Only a refusal
// the service answered is retried (with a quote, a checkout is a downgrade offer instead); a
// request that got no answer is not sent again under another name.
[[nodiscard]] bool tier_switch_retry(const Reply& reply, std::string_view plan_code);
[[nodiscard]] bool checkout_retry(const Reply& reply, std::string_view plan_code);

// A Master Admin's tier switch.
[[nodiscard]] BillingResult tier_switch_result(const Reply& reply, std::string_view token);
// A checkout answer for plan_code (the code sent last); service_base makes the checkout URL whole.
[[nodiscard]] BillingResult checkout_result(const Reply& reply, std::string_view plan_code,
                                            std::string_view service_base, std::string_view token);
// A checkout the service called already paid, after its verification: only "ok" with "paid" is
// an activated plan; otherwise the payment watch keeps asking, with no page to open.
[[nodiscard]] BillingResult already_paid_result(BillingResult pending, const Reply& verify);
// Downgrade, cancel and resume answers.
[[nodiscard]] BillingResult billing_action_result(BillingKind kind, const Reply& reply, std::string_view service_base,
                                                  std::string_view token);

// The care plan id Resume sends: the scheduled change's, or the current one when that is below 1.
[[nodiscard]] std::int64_t resume_care_plan_id(std::int64_t scheduled_care_plan_id, std::int64_t current_care_plan_id);

// The questions, with CR LF line breaks. service_domain is the service's host name.
[[nodiscard]] std::string auto_renew_question(std::string_view service_domain);
[[nodiscard]] std::string cancel_question(std::string_view renewal_date);
// The host (and port) of the service base URL: "https://cloud.example:8443/x" -> "cloud.example:8443".
[[nodiscard]] std::string service_domain(std::string_view service_base);

// The payment confirmation: the plan title when the verification says "ok" and "paid".
[[nodiscard]] std::optional<std::string> payment_confirmation(const Reply& reply);
// "Payment confirmed! Activated <title>." as the plan message holds it.
[[nodiscard]] std::string payment_confirmed_text(std::string_view plan_title);

inline constexpr std::uint32_t kPaymentTimerId = 4004;
inline constexpr std::uint32_t kPaymentTickMs = 4000;
inline constexpr std::uint32_t kPaymentMaxTicks = 75;  // about five minutes

// The payment watch, kept by the user-interface thread: a checkout waiting for its payment.
class PaymentWatch {
public:
    // A checkout opened: watch its plan, from tick 0.
    void start(std::int64_t plan_id, std::string signature);
    enum class Tick { Verify, Stop };
    // One tick of the confirmation timer: Verify while the watch has a plan and fewer than
    // kPaymentMaxTicks + 1 ticks have passed; otherwise the watch is cleared and the timer stops.
    [[nodiscard]] Tick tick();
    // Payment confirmed, sign-out, or given up.
    void clear();
    [[nodiscard]] bool active() const { return plan_id_ > 0; }
    [[nodiscard]] std::int64_t plan_id() const { return plan_id_; }
    [[nodiscard]] const std::string& signature() const { return signature_; }
    [[nodiscard]] std::uint32_t ticks() const { return ticks_; }

private:
    std::int64_t plan_id_ = 0;
    std::string signature_;
    std::uint32_t ticks_ = 0;
};

}  // namespace hub::service
