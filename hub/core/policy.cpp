#include "hub/core/policy.h"

#include "hub/core/text.h"

namespace hub::core {

void apply_policy_document(Settings& settings, const JsonNode& object, const FolderContext& folders) {
    settings_load(settings, object, true, folders);
    apply_managed_entry_focus(settings);
}

void apply_managed_entry_focus(Settings& settings) {
    if (!settings.is_b2b_managed) return;
    if (settings.entry_focus.empty() || equals_ascii_nocase(settings.entry_focus, kDefaultEntryFocus)) {
        settings.entry_focus = std::string(kManagedEntryFocus);
    }
}

bool policy_request_wanted(const Settings& settings) {
    return settings.is_b2b_managed || !settings.b2b_company_enroll.empty();
}

std::string policy_request_body(std::string_view enroll_code) {
    const std::string code = json_escape(enroll_code, kEnrollEscapedBytes);
    return cap_field(format_text(R"({"action":"hub_device_policy","company_enroll":"%s"})", code.c_str()),
                     kPolicyBodyBytes);
}

bool policy_answer_counts(std::int32_t status, const JsonNode* answer) {
    return status == 200 && answer && answer->is_object() && json_get_bool(answer, "ok", 0) != 0;
}

PolicyAppliedAction decide_policy_applied(const Settings& settings, std::int32_t shield_level,
                                          bool used_without_cloud) {
    PolicyAppliedAction action;
    if (settings.is_b2b_managed && !settings.b2b_allow_shield) {
        action.set_shield_off = shield_level != 0;
    } else {
        action.start_shield_services = true;
    }
    if (settings.is_b2b_managed && used_without_cloud && !settings.b2b_company_name.empty()) {
        action.connection_line = settings.b2b_company_name + " \u2022 24/7 Managed Business IT & 1-Click Support";
    }
    return action;
}

}  // namespace hub::core
