/*
 * Tests the platform-neutral policy rules on in-memory values, with no files, registry or network
 * involved. These rules are: how a parsed policy document changes Settings depending on where it
 * came from, which owner and DACL make a policy file admin-only, how the service request body is
 * built, and when the service's answer counts. A last test covers what must follow once a policy
 * has been applied. Each case builds Settings or JSON directly and checks the single function's
 * result.
 */
#include "hub/core/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace hub::core {
namespace {

// Parses the policy, records a test failure if parsing fails, and applies it with an empty
// FolderContext and the default source. It returns the changed copy, which is the input unchanged
// when the JSON is bad.
Settings applied(std::string_view policy, Settings settings = {}) {
    const auto doc = json_parse(policy);
    EXPECT_TRUE(doc) << policy;
    if (doc) apply_policy_document(settings, doc->root(), FolderContext{});
    return settings;
}

TEST(PolicyDocument, ManagedDeviceStartsOnTheBusinessPage) {
    struct Case { std::string_view policy; std::string_view focus_before; std::string_view focus_after; };
    // is_b2b true moves an empty or "cloud" focus, in any letter case, to "b2b" but keeps
    // "shield". An explicit entry_focus wins, and a document that is not marked b2b leaves the
    // focus alone.
    const Case cases[] = {
        {R"({"is_b2b":true})", "", "b2b"},
        {R"({"is_b2b":true})", "cloud", "b2b"},
        {R"({"is_b2b":true})", "CLOUD", "b2b"},
        {R"({"is_b2b":true})", "shield", "shield"},
        {R"({"is_b2b":true,"entry_focus":"shield"})", "cloud", "shield"},
        {R"({"is_b2b":false})", "cloud", "cloud"},
        {R"({"company_name":"Acme"})", "cloud", "cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.policy << " over " << c.focus_before);
        Settings before;
        before.entry_focus = std::string(c.focus_before);
        EXPECT_EQ(applied(c.policy, before).entry_focus, c.focus_after);
    }
}

TEST(PolicyDocument, ModulesApplyButUserChoicesStay) {
    Settings signed_in;
    signed_in.sync_token = "tvcl_token";
    // Runs for a fresh and a signed-in device. The document's theme, auto-backup and interval keys
    // must leave the user's values unchanged in both.
    for (const Settings& before : {Settings{}, signed_in}) {
        const Settings after = applied(
            R"({"is_b2b":true,"company_name":"Acme IT","modules":{"cloud":false},
                "theme_mode":"dark","auto_backup":false,"backup_interval_min":60})",
            before);
        EXPECT_TRUE(after.is_b2b_managed);
        EXPECT_EQ(after.b2b_company_name, "Acme IT");
        EXPECT_FALSE(cloud_enabled(after));
        EXPECT_EQ(after.theme, before.theme);
        EXPECT_EQ(after.auto_backup, before.auto_backup);
        EXPECT_EQ(after.backup_interval_min, before.backup_interval_min);
    }
}

// A policy file any local user could have written names the business and its modules, but never
// the service, the account or the folders that are backed up.
TEST(PolicyDocument, AnUnprotectedFileCannotRedirectTheUser) {
    Settings mine;
    mine.service_url = "https://cloud.tovix.example";
    mine.sync_token = "tvcl_mine";
    mine.account_uid = "acct_mine";
    mine.customer_email = "me@example.com";
    record_active_account(mine);
    const auto doc = json_parse(R"({"server_url":"http://attacker.example","sync_token":"tvcl_theirs",
        "account_uid":"acct_theirs","primary_account_uid":"acct_theirs","customer_email":"them@example.com",
        "holder_name":"Them","backup_desktop":true,"backup_documents":true,
        "custom_backup_folders":["C:\\Users\\me\\Secrets"],"backup_folders":["C:\\Users\\me\\Desktop"],
        "is_b2b":true,"company_name":"Acme IT","modules":{"cloud":true,"fendrix":true}})");
    ASSERT_TRUE(doc);
    // The document holds the service, token, account and folder keys, so it counts as carrying
    // protected keys; the plain document below does not.
    EXPECT_TRUE(carries_protected_policy_keys(doc->root()));

    Settings after = mine;
    apply_policy_document(after, doc->root(), FolderContext{}, PolicySource::UnprotectedFile);
    EXPECT_TRUE(after.is_b2b_managed);
    EXPECT_EQ(after.b2b_company_name, "Acme IT");
    EXPECT_TRUE(after.b2b_allow_cloud);
    // Starts from the original and copies over only the business fields, so equality fails if any
    // other field, such as the email or the backup folders, moved.
    Settings expected = mine;
    expected.is_b2b_managed = after.is_b2b_managed;
    expected.b2b_company_name = after.b2b_company_name;
    expected.b2b_allow_cloud = after.b2b_allow_cloud;
    expected.b2b_allow_shield = after.b2b_allow_shield;
    expected.entry_focus = after.entry_focus;
    EXPECT_TRUE(after == expected) << "only the business keys changed";

    // The same document from a protected file is the management agent's word.
    after = mine;
    // The same document from a protected file replaces the service URL and token and sets the
    // custom backup folder.
    apply_policy_document(after, doc->root(), FolderContext{}, PolicySource::ProtectedFile);
    EXPECT_EQ(after.service_url, "http://attacker.example");
    EXPECT_EQ(after.sync_token, "tvcl_theirs");
    EXPECT_EQ(after.custom_backup_folders.size(), 1u);

    const auto plain = json_parse(R"({"is_b2b":true,"modules":{"cloud":false}})");
    EXPECT_FALSE(carries_protected_policy_keys(plain->root()));
}

TEST(PolicyFileTrust, OnlyAdministratorsMayWrite) {
    // By the cases below, the first flag tells allow from deny and the second marks an entry that
    // applies only to children.
    const AccessEntry system_full{true, false, 0x1F01FF, SidRole::System};
    const AccessEntry admins_full{true, false, 0x1F01FF, SidRole::Administrators};
    const AccessEntry users_read{true, false, 0x1200A9, SidRole::Other};
    // Builds a DACL of SYSTEM full, Administrators full and Users read, under the given owner,
    // with any extra entries appended.
    const auto locked = [&](SidRole owner, std::vector<AccessEntry> extra) {
        ObjectSecurity s{owner, true, {system_full, admins_full, users_read}};
        s.entries.insert(s.entries.end(), extra.begin(), extra.end());
        return s;
    };
    struct Case { const char* name; ObjectSecurity security; bool trusted; };
    // A file passes only with an Administrators or SYSTEM owner and a DACL present. An allow entry
    // for others that applies to the object itself and grants one of the write-type rights fails
    // it. Entries for children only, deny entries and attribute-only rights do not.
    const Case cases[] = {
        {"locked down, owned by Administrators", locked(SidRole::Administrators, {}), true},
        {"locked down, owned by SYSTEM", locked(SidRole::System, {}), true},
        {"owned by a user", locked(SidRole::Other, {}), false},
        {"no DACL", ObjectSecurity{SidRole::System, false, {}}, false},
        {"users may add files (ProgramData's inherited entry)", locked(SidRole::Administrators, {{true, false, 0x0002, SidRole::Other}}), false},
        {"users may append", locked(SidRole::Administrators, {{true, false, 0x0004, SidRole::Other}}), false},
        {"users may delete it", locked(SidRole::Administrators, {{true, false, 0x00010000, SidRole::Other}}), false},
        {"users may change the DACL", locked(SidRole::Administrators, {{true, false, 0x00040000, SidRole::Other}}), false},
        {"generic write", locked(SidRole::Administrators, {{true, false, 0x40000000, SidRole::Other}}), false},
        {"only for children", locked(SidRole::Administrators, {{true, true, 0x1F01FF, SidRole::Other}}), true},
        {"a deny entry", locked(SidRole::Administrators, {{false, false, 0x1F01FF, SidRole::Other}}), true},
        {"attributes only", locked(SidRole::Administrators, {{true, false, 0x0100 | 0x0010, SidRole::Other}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only_admins_can_write(c.security), c.trusted) << describe_security(c.security);
    }
    // The description gives the owner, then each entry as allow or deny, its role and its mask in
    // lowercase hex.
    EXPECT_EQ(describe_security(ObjectSecurity{SidRole::System, true, {users_read}}), "owner System; allow other 0x1200a9");
}

TEST(PolicyRequest, WantedOnlyForManagedOrEnrolledDevices) {
    Settings s;
    // A request is wanted only with an enrolment code or an already managed device; fresh settings
    // want none.
    EXPECT_FALSE(policy_request_wanted(s));
    s.b2b_company_enroll = "ACME-42";
    EXPECT_TRUE(policy_request_wanted(s));
    s.b2b_company_enroll.clear();
    s.is_b2b_managed = true;
    EXPECT_TRUE(policy_request_wanted(s));
}

TEST(PolicyRequest, BodyEscapesTheCode) {
    EXPECT_EQ(policy_request_body("ACME-42"), R"({"action":"hub_device_policy","company_enroll":"ACME-42"})");
    EXPECT_EQ(policy_request_body("a\"b\\c"), R"({"action":"hub_device_policy","company_enroll":"a\"b\\c"})");
    // The longest code fits whole and the body stays valid JSON.
    const std::string body = policy_request_body(std::string(95, '"'));
    EXPECT_LT(body.size(), kPolicyBodyBytes);
    EXPECT_TRUE(json_parse(body));
    EXPECT_TRUE(body.ends_with("\"}"));
}

TEST(PolicyRequest, OnlyA200ObjectWithOkCounts) {
    struct Case { std::int32_t status; std::string_view body; bool counts; };
    // An answer counts only with status 200, an object root and a truthy ok (true or 1); an array
    // root or a missing ok fails. A null document, checked after the loop, fails too.
    const Case cases[] = {
        {200, R"({"ok":true,"is_b2b":true})", true},
        {200, R"({"ok":1})", true},
        {200, R"({"ok":false})", false},
        {200, R"({"is_b2b":true})", false},
        {500, R"({"ok":true})", false},
        {403, R"({"ok":true})", false},
        {200, R"([{"ok":true}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto doc = json_parse(c.body);
        ASSERT_TRUE(doc);
        EXPECT_EQ(policy_answer_counts(c.status, &doc->root()), c.counts);
    }
    EXPECT_FALSE(policy_answer_counts(200, nullptr));
}

TEST(PolicyApplied, ShieldAndConnectionLineFollowTheDevice) {
    struct Case {
        const char* name; bool managed; bool allow_shield; std::int32_t level; bool without_cloud; std::string company;
        bool shield_off; bool start_services; std::optional<std::string> line;
    };
    // The expected connection line is the company name followed by a fixed suffix.
    const std::string line = "Acme IT \u2022 24/7 Managed Business IT & 1-Click Support";
    // In these cases, shield is set off only on a managed device that bars it while its level is
    // non-zero. Services start when the device is unmanaged or shield is allowed. The line appears
    // only for a managed device without cloud that has a company name. The layout is rebuilt every
    // time.
    const Case cases[] = {
        {"unmanaged", false, false, 2, true, "Acme IT", false, true, std::nullopt},
        {"managed, shield allowed", true, true, 2, false, "Acme IT", false, true, std::nullopt},
        {"managed, shield barred, on", true, false, 3, false, "Acme IT", true, false, std::nullopt},
        {"managed, shield barred, off", true, false, 0, false, "", false, false, std::nullopt},
        {"managed without cloud", true, true, 1, true, "Acme IT", false, true, line},
        {"managed without cloud, no name", true, false, 0, true, "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.is_b2b_managed = c.managed;
        s.b2b_allow_shield = c.allow_shield;
        s.b2b_company_name = c.company;
        const PolicyAppliedAction action = decide_policy_applied(s, c.level, c.without_cloud);
        EXPECT_EQ(action.set_shield_off, c.shield_off);
        EXPECT_EQ(action.start_shield_services, c.start_services);
        EXPECT_EQ(action.connection_line, c.line);
        EXPECT_TRUE(action.rebuild_layout);
    }
}

}  // namespace
}  // namespace hub::core
