/*
 * Applies a device policy to the settings and keeps account and backup fields unchanged unless the
 * policy comes from a protected file. It also judges whether an object's security lets only System
 * and Administrators write it. The remaining helpers decide when to request a policy, build the
 * request body, accept the answer and choose what happens after the policy is applied.
 */
#include "hub/core/policy.h"

#include "hub/core/text.h"

namespace hub::core {

namespace {

// Keys whose mere presence carries_protected_policy_keys reports. Note that "server_url"
// corresponds to the service_url field.
constexpr std::string_view kProtectedKeys[] = {
    "server_url",       "sync_token",       "account_uid",       "primary_account_uid", "customer_email",
    "holder_name",      "custom_backup_folders", "backup_folders", "backup_desktop",      "backup_documents",
    "backup_pictures",  "backup_videos",    "backup_music",
};

// What an unprotected policy file must leave as it was, including the saved account list that
// the load records the active account in.
struct ProtectedFields {
    std::string service_url, sync_token, account_uid, primary_account_uid, customer_email, holder_name;
    std::vector<SavedAccount> saved_accounts;
    std::vector<std::string> custom_backup_folders;
    bool backup_desktop, backup_documents, backup_pictures, backup_videos, backup_music;

    // Copies the guarded fields before a load so that restore can put them back afterwards.
    explicit ProtectedFields(const Settings& s)
        : service_url(s.service_url), sync_token(s.sync_token), account_uid(s.account_uid),
          primary_account_uid(s.primary_account_uid), customer_email(s.customer_email), holder_name(s.holder_name),
          saved_accounts(s.saved_accounts), custom_backup_folders(s.custom_backup_folders),
          backup_desktop(s.backup_desktop), backup_documents(s.backup_documents), backup_pictures(s.backup_pictures),
          backup_videos(s.backup_videos), backup_music(s.backup_music) {}

    void restore(Settings& s) const {
        s.service_url = service_url;
        s.sync_token = sync_token;
        s.account_uid = account_uid;
        s.primary_account_uid = primary_account_uid;
        s.customer_email = customer_email;
        s.holder_name = holder_name;
        s.saved_accounts = saved_accounts;
        s.custom_backup_folders = custom_backup_folders;
        s.backup_desktop = backup_desktop;
        s.backup_documents = backup_documents;
        s.backup_pictures = backup_pictures;
        s.backup_videos = backup_videos;
        s.backup_music = backup_music;
    }
};

std::string_view role_name(SidRole role) {
    switch (role) {
        case SidRole::System: return "System";
        case SidRole::Administrators: return "Administrators";
        default: return "other";
    }
}

}  // namespace

// A protected file may set everything. Any other source is loaded in full and then has the guarded
// fields rolled back, even those the document set. The managed entry focus is applied in both
// cases.
void apply_policy_document(Settings& settings, const JsonNode& object, const FolderContext& folders,
                           PolicySource source) {
    if (source == PolicySource::ProtectedFile) {
        settings_load(settings, object, true, folders);
    } else {
        const ProtectedFields kept(settings);
        settings_load(settings, object, true, folders);
        kept.restore(settings);
    }
    apply_managed_entry_focus(settings);
}

std::span<const std::string_view> protected_policy_keys() { return kProtectedKeys; }

// True at the first protected key found, whatever type its value has.
bool carries_protected_policy_keys(const JsonNode& object) {
    for (const std::string_view key : kProtectedKeys) {
        if (json_lookup(&object, key)) return true;
    }
    return false;
}

// Holds only when the owner is System or Administrators, a DACL exists, and no allow entry for
// others that applies to the object itself grants any bit of kWriteRights. Deny and inherit-only
// entries are skipped. For example, an Administrators owner with an allow entry for others whose
// mask contains a write bit gives false.
bool only_admins_can_write(const ObjectSecurity& security) {
    if (security.owner == SidRole::Other || !security.has_dacl) return false;
    for (const AccessEntry& entry : security.entries) {
        if (!entry.allow || entry.inherit_only || entry.who != SidRole::Other) continue;
        if (entry.mask & kWriteRights) return false;
    }
    return true;
}

// Builds one line such as "owner System; deny other 0x2 (inherit only)". It stops after "; no
// DACL" when there is none.
std::string describe_security(const ObjectSecurity& security) {
    std::string out = "owner " + std::string(role_name(security.owner));
    if (!security.has_dacl) return out + "; no DACL";
    for (const AccessEntry& e : security.entries) {
        out += format_text("; %s %s 0x%x%s", e.allow ? "allow" : "deny", std::string(role_name(e.who)).c_str(),
                           static_cast<unsigned>(e.mask), e.inherit_only ? " (inherit only)" : "");
    }
    return out;
}

// Only managed devices are changed, and only when the entry focus is empty or equals the default,
// compared by ASCII without regard to case. Any other choice is kept.
void apply_managed_entry_focus(Settings& settings) {
    if (!settings.is_b2b_managed) return;
    if (settings.entry_focus.empty() || equals_ascii_nocase(settings.entry_focus, kDefaultEntryFocus)) {
        settings.entry_focus = std::string(kManagedEntryFocus);
    }
}

bool policy_request_wanted(const Settings& settings) {
    return settings.is_b2b_managed || !settings.b2b_company_enroll.empty();
}

// The enroll code is escaped within the kEnrollEscapedBytes budget before formatting. The whole
// body is then capped at kPolicyBodyBytes.
std::string policy_request_body(std::string_view enroll_code) {
    const std::string code = json_escape(enroll_code, kEnrollEscapedBytes);
    return cap_field(format_text(R"({"action":"hub_device_policy","company_enroll":"%s"})", code.c_str()),
                     kPolicyBodyBytes);
}

// Requires HTTP 200 and an object whose "ok" reads true under json_get_bool's rules. A missing
// "ok" gives 0 and so fails.
bool policy_answer_counts(std::int32_t status, const JsonNode* answer) {
    return status == 200 && answer && answer->is_object() && json_get_bool(answer, "ok", 0) != 0;
}

// A managed device without shield permission only switches the shield off, and only when its level
// is not 0. With level 0, neither action is set. All other devices start the shield services. The
// company line is set only when the device is managed, used without the cloud and has a company
// name.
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
