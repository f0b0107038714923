/*
 * Builds the JSON bodies and queries of plan changes and turns each reply into a BillingResult;
 * nothing here touches the network. A worker picks a body, sends it, may resend a refused
 * "cloud_2000" once as "cloud_2tb", and passes the reply to tier_switch_result, checkout_result or
 * billing_action_result. A checkout reported as already paid continues through
 * verify_payment_query and already_paid_result. Texts taken from the service are cut to the UTF-16
 * sizes of their window slots. PaymentWatch counts the timer ticks of a checkout that is waiting
 * for its payment.
 */
#include "hub/service/billing.h"

#include "hub/core/text.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport.h"

namespace hub::service {

namespace {

using hub::core::cap_field;
using hub::core::cap_utf16_units;
using hub::core::json_escape;
using hub::core::json_get_string;
using hub::core::json_lookup;
using hub::core::JsonNode;

constexpr std::size_t kPlanCodeBytes = 48;
constexpr std::size_t kSignatureBytes = 160;
constexpr std::size_t kSignatureQueryBytes = 256;
// Slot sizes in UTF-16 units; units() keeps one unit less than each.
constexpr std::size_t kQuestionUnits = 512;
constexpr std::size_t kUrlUnits = 768;
constexpr std::size_t kMessageUnits = 384;
constexpr std::size_t kPlanMessageUnits = 320;

// For example, a service message goes into a 384-unit slot and keeps at most 383 units.
std::string units(std::string_view text, std::size_t slot_units) { return cap_utf16_units(text, slot_units - 1); }

// "message" or "error" as the service gave it (an empty string stays empty), else the fallback.
std::string service_text(const JsonNode* answer, std::string_view name, std::string_view fallback) {
    return units(json_get_string(answer, name, fallback), kMessageUnits);
}

BillingResult result_for(BillingKind kind, std::string_view token) {
    BillingResult out;
    out.kind = kind;
    out.token = std::string(token);
    return out;
}

// A missing answer is not a refusal, so neither retry ever follows a network failure.
bool refused(const Reply& reply) { return reply.answered && !answer_ok(reply.json); }

}  // namespace

std::string tier_switch_body(std::string_view plan_code) {
    return R"({"action":"admin_self_upgrade_vault","plan_code":")" + json_escape(plan_code, kPlanCodeBytes * 2) + "\"}";
}

// Example: plan "cloud_500", annual, no auto-renewal gives billing_interval "annual" and
// "auto_renew":0; the addon and the return path are the same in every checkout.
std::string checkout_body(std::string_view plan_code, bool annual, bool auto_renew) {
    return R"({"action":"create_upgrade_checkout","plan_code":")" + json_escape(plan_code, kPlanCodeBytes * 2) +
           R"(","addon_code":"none","billing_interval":")" + (annual ? "annual" : "monthly") +
           R"(","auto_renew":)" + (auto_renew ? "1" : "0") + R"(,"return_path":"/cloud_app.php?platform=windows"})";
}

std::string downgrade_body(std::string_view plan_code) {
    return R"({"action":"customer_downgrade_plan","plan_code":")" + json_escape(plan_code, kPlanCodeBytes * 2) +
           R"(","addon_code":"none"})";
}

std::string cancel_body() { return R"({"action":"cancel_subscription"})"; }

std::string resume_body(std::int64_t care_plan_id) {
    // The cast matches %lld on every platform's definition of int64_t.
    return hub::core::format_text(R"({"action":"resume_subscription","care_plan_id":%lld})",
                                  static_cast<long long>(care_plan_id));
}

std::string_view billing_query(BillingKind kind) {
    switch (kind) {
        case BillingKind::Downgrade: return "action=customer_downgrade_plan";
        case BillingKind::Cancel: return "action=cancel_subscription";
        case BillingKind::Resume: return "action=resume_subscription";
        case BillingKind::Checkout: break;
    }
    // Checkout, and any value outside the enum, falls through to the checkout action.
    return "action=create_upgrade_checkout";
}

// Example: plan 42 with signature "abc" gives "action=verify_upgrade_payment&plan_id=42&sig=abc";
// the encoded signature is capped at 256 bytes.
std::string verify_payment_query(std::int64_t plan_id, std::string_view signature) {
    return hub::core::format_text("action=verify_upgrade_payment&plan_id=%lld&sig=", static_cast<long long>(plan_id)) +
           percent_encode(signature, kSignatureQueryBytes);
}

bool tier_switch_retry(const Reply& reply, std::string_view plan_code) {
    return plan_code == kLargePlanCode && refused(reply);
}

bool checkout_retry(const Reply& reply, std::string_view plan_code) {
    // Any "quote" member blocks the retry, even one that checkout_result does not turn into a
    // downgrade offer; such a refusal reports the service's error instead.
    return plan_code == kLargePlanCode && refused(reply) && !json_lookup(reply.json, "quote");
}

BillingResult tier_switch_result(const Reply& reply, std::string_view token) {
    BillingResult out = result_for(BillingKind::Checkout, token);
    if (!reply.answered) {
        out.message = std::string(billing_text::kNetworkError);
    } else if (answer_ok(reply.json)) {
        out.success = true;
        out.message = service_text(reply.json, "message", billing_text::kAdminTierUpdated);
    } else {
        out.message = service_text(reply.json, "error", billing_text::kAdminTierFailed);
    }
    return out;
}

// A refusal becomes a downgrade offer only when "quote" is an object with can_downgrade set; the
// offer keeps the refused code and the service's "reason" as its question. An accepted checkout is
// watchable only when it has a positive plan_id and a non-empty sig.
BillingResult checkout_result(const Reply& reply, std::string_view plan_code, std::string_view service_base,
                              std::string_view token) {
    BillingResult out = result_for(BillingKind::Checkout, token);
    if (!reply.answered) {
        out.message = std::string(billing_text::kBillingNetworkError);
        return out;
    }
    const JsonNode* answer = reply.json;
    if (!answer_ok(answer)) {
        const JsonNode* quote = json_lookup(answer, "quote");
        if (quote && quote->is_object() && hub::core::json_get_bool(quote, "can_downgrade", 0) != 0) {
            out.downgrade_offer = true;
            out.downgrade_code = cap_field(plan_code, kPlanCodeBytes);
            out.downgrade_question = units(json_get_string(answer, "reason", billing_text::kDowngradeQuestion), kQuestionUnits);
        } else {
            out.message = service_text(answer, "error", billing_text::kNotEligible);
        }
        return out;
    }
    const std::int64_t plan_id = hub::core::json_get_int(answer, "plan_id", 0);
    const std::string_view signature = json_get_string(answer, "sig", "");
    const std::string_view checkout_url = json_get_string(answer, "checkout_url", "");
    const bool already_paid = hub::core::json_get_bool(answer, "already_paid", 0) != 0;
    const bool watchable = plan_id > 0 && !signature.empty();
    if (watchable) {
        out.plan_id = plan_id;
        out.signature = cap_field(signature, kSignatureBytes);
    }
    // Already paid and watchable: no page opens and success stays false until already_paid_result
    // settles it.
    if (already_paid && watchable) {
        out.verify_now = true;
    } else if (!checkout_url.empty()) {
        out.success = true;
        out.url_to_open = units(build_url_text(service_base, checkout_url), kUrlUnits);
        // Example: plan_id 7, sig "s", checkout_url "/pay", not already paid gives success, the
        // service URL of "/pay", and a payment watch of plan 7.
        out.poll_payment = !already_paid && watchable;
        out.message = std::string(billing_text::kCheckoutOpened);
    } else {
        out.message = std::string(billing_text::kCheckoutUnavailable);
    }
    // When no watch and no verification follow, plan_id and signature are dropped so the window
    // starts nothing for them.
    if (!out.poll_payment && !out.verify_now) {
        out.plan_id = 0;
        out.signature.clear();
    }
    return out;
}

// Counts as success either way, and no page opens, since the payment was made already.
BillingResult already_paid_result(BillingResult pending, const Reply& verify) {
    pending.verify_now = false;
    pending.success = true;
    pending.url_to_open.clear();
    // Confirmed: the watch fields are cleared so no watch starts.
    if (payment_confirmation(verify)) {
        pending.poll_payment = false;
        pending.plan_id = 0;
        pending.signature.clear();
        pending.message = std::string(billing_text::kVerified);
    } else {
        // Not confirmed yet: the watch asks again on its own timer; the plan message keeps
        // saying that billing is being contacted.
        pending.poll_payment = pending.plan_id > 0 && !pending.signature.empty();
        pending.message.clear();
    }
    return pending;
}

BillingResult billing_action_result(BillingKind kind, const Reply& reply, std::string_view service_base,
                                    std::string_view token) {
    BillingResult out = result_for(kind, token);
    // The texts default to Downgrade; Cancel and Resume replace them.
    std::string_view done = billing_text::kDowngradeScheduled;
    std::string_view failed = billing_text::kDowngradeFailed;
    if (kind == BillingKind::Cancel) {
        done = billing_text::kCancelled;
        failed = billing_text::kNothingToCancel;
    } else if (kind == BillingKind::Resume) {
        done = billing_text::kResumed;
        failed = billing_text::kResumeFailed;
    }
    if (!reply.answered) {
        out.message = std::string(billing_text::kNetworkError);
    } else if (answer_ok(reply.json)) {
        out.success = true;
        out.message = service_text(reply.json, "message", done);
    } else if (kind == BillingKind::Resume && hub::core::json_get_bool(reply.json, "requires_checkout", 0) != 0) {
        std::string_view url = json_get_string(reply.json, "checkout_url", "");
        if (url.empty()) url = "/subscriptions.php";
        out.success = true;
        out.url_to_open = units(build_url_text(service_base, url), kUrlUnits);
        out.message = std::string(billing_text::kResumeCheckout);
    } else {
        out.message = service_text(reply.json, "error", failed);
    }
    return out;
}

std::int64_t resume_care_plan_id(std::int64_t scheduled_care_plan_id, std::int64_t current_care_plan_id) {
    // Example: scheduled 0 and current 12 sends 12; scheduled 15 sends 15.
    return scheduled_care_plan_id >= 1 ? scheduled_care_plan_id : current_care_plan_id;
}

std::string auto_renew_question(std::string_view service_domain) {
    std::string q = "Would you like this subscription to AUTO-RENEW automatically each billing period?\r\n\r\n";
    q += "\u2022 Click YES for Auto-Renewal (continuous protection & storage; turn off auto-renewal anytime in 1 click "
         "here or at ";
    // The domain is inserted as plain text; the question refers to Yes, No and Cancel buttons.
    q.append(service_domain);
    q += "/subscriptions.php).\r\n";
    q += "\u2022 Click NO for a Single Term Only (pay once for 1 period; runs to the end of that agreement and stops "
         "automatically with \u00A30 further charges).\r\n";
    q += "\u2022 Click CANCEL to go back.\r\n\r\n";
    q += "Price-Change Promise: Your rate is locked for your current agreement, and we always email advance notice of "
         "any future price change with a 1-click option to cancel auto-renewal.";
    return q;
}

std::string cancel_question(std::string_view renewal_date) {
    // The date is the service's text: it is inserted, never used as a format.
    return "Cancel future recurring subscription renewals?\r\n\r\nYour current Cloud storage quota and Care features "
           "stay 100% active until " +
           std::string(renewal_date) +
           ", with \u00A30 further charges afterward. Your encrypted files are never deleted.";
}

std::string service_domain(std::string_view service_base) {
    std::string_view rest = service_base;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    const std::size_t end = rest.find_first_of("/?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return std::string(rest);
}

std::optional<std::string> payment_confirmation(const Reply& reply) {
    // A confirmation needs three things at once: an answer, "ok", and a nonzero "paid".
    if (!reply.answered || !answer_ok(reply.json) || hub::core::json_get_bool(reply.json, "paid", 0) == 0) {
        return std::nullopt;
    }
    return std::string(json_get_string(reply.json, "plan_title", billing_text::kDefaultUpgradedPlan));
}

std::string payment_confirmed_text(std::string_view plan_title) {
    // Cut to 319 units with the title inside, so a long title may lose the final period.
    return units("Payment confirmed! Activated " + std::string(plan_title) + ".", kPlanMessageUnits);
}

// The plan id is not checked here: a non-positive id makes the first tick stop and clear.
void PaymentWatch::start(std::int64_t plan_id, std::string signature) {
    plan_id_ = plan_id;
    signature_ = cap_field(signature, kSignatureBytes);
    ticks_ = 0;
}

PaymentWatch::Tick PaymentWatch::tick() {
    // Counting comes first: with kPaymentMaxTicks 75, ticks 1 to 75 verify and tick 76 stops, so
    // 75 checks at 4,000 ms cover 300 seconds. A cleared watch stops on its next tick.
    ++ticks_;
    if (plan_id_ <= 0 || ticks_ > kPaymentMaxTicks) {
        clear();
        return Tick::Stop;
    }
    return Tick::Verify;
}

void PaymentWatch::clear() {
    plan_id_ = 0;
    signature_.clear();
    ticks_ = 0;
}

}  // namespace hub::service
