/*
 * Tests how a folder is tied to one account. A marker text must survive writing and parsing and be
 * refused without its header or an account. claim_of decides whether a marked folder is free, ours
 * or another account's. root_candidates and choose_root then give the folder an account syncs
 * into, or a reason to wait.
 */
#include "hub/drive/sync_root.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

TEST(RootMarker, RoundTripsAndRefusesOtherText) {
    const RootMarker m{"acc_1", "jo@example.com", "5f2c0d8e"};
    EXPECT_EQ(parse_root_marker(root_marker_text(m)), m);
    EXPECT_FALSE(parse_root_marker("account_uid=acc_1\r\n"));  // no header
    EXPECT_FALSE(parse_root_marker("tovix-root 1\r\nroot_id=x\r\n"));  // names no account
    // A line break inside a value cannot smuggle in another field.
    const auto injected = parse_root_marker(root_marker_text({"acc_1\r\nemail=evil@example.com", "", "r"}));
    // The text still parses, but email stays empty: the line break inside account_uid did not
    // start a field of its own.
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->email, "");
}

TEST(RootMarker, OneFolderOneAccount) {
    struct Case { std::optional<RootMarker> marker; const char* uid; const char* email; RootClaim claim; };
    // No marker is Free. Uids match without case ("ACC_1" is ours for "acc_1"). If the marker or
    // the caller lacks a uid, the email decides, also without case. A caller with neither a uid
    // nor an email claims no marked folder.
    const Case cases[] = {
        {std::nullopt, "acc_1", "jo@example.com", RootClaim::Free},
        {RootMarker{"ACC_1", "", "r"}, "acc_1", "", RootClaim::Ours},
        {RootMarker{"acc_1", "jo@example.com", "r"}, "acc_2", "jo@example.com", RootClaim::Foreign},  // another vault
        {RootMarker{"", "jo@example.com", "r"}, "acc_1", "JO@example.com", RootClaim::Ours},  // uid missing: email
        {RootMarker{"acc_1", "jo@example.com", "r"}, "", "jo@example.com", RootClaim::Ours},
        {RootMarker{"acc_1", "jo@example.com", "r"}, "", "sam@example.com", RootClaim::Foreign},
        {RootMarker{"acc_1", "", "r"}, "", "", RootClaim::Foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uid << " / " << c.email);
        EXPECT_EQ(claim_of(c.marker, c.uid, c.email), c.claim);
    }
}

TEST(RootMarker, AnAccountTakesItsOwnRootOrWaits) {
    hub::core::Settings s;
    s.account_uid = "acc_2";
    s.primary_account_uid = "acc_1";
    s.customer_email = "jo@example.com";
    // A non-primary account tries an email-named folder first and falls back to one named by its
    // uid.
    const auto candidates = root_candidates("C:\\Users\\jo", s);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], "C:\\Users\\jo\\Tovix Cloud (jo@example.com)");
    EXPECT_EQ(candidates[1], "C:\\Users\\jo\\Tovix Cloud (acc_2)");

    const RootMarker other_vault{"acc_3", "jo@example.com", "r1"};
    // The first candidate belongs to another vault and the second is unmarked, so the second is
    // taken and claim is set to mark it.
    RootChoice c = choose_root(candidates, {other_vault, std::nullopt}, "acc_2", "jo@example.com");
    EXPECT_EQ(c.path, candidates[1]);
    EXPECT_TRUE(c.claim);
    // The second folder already carries this account's marker, so it is used without claiming it
    // again.
    c = choose_root(candidates, {other_vault, RootMarker{"acc_2", "", "r2"}}, "acc_2", "jo@example.com");
    EXPECT_EQ(c.path, candidates[1]);
    EXPECT_FALSE(c.claim);
    c = choose_root(candidates, {other_vault, other_vault}, "acc_2", "jo@example.com");
    EXPECT_TRUE(c.path.empty());
    EXPECT_EQ(c.wait_reason, kWaitForeignRoots);
    // With no uid and no email nothing can be matched, so the pass waits rather than picking a
    // folder.
    c = choose_root(candidates, {std::nullopt, std::nullopt}, "", "");
    EXPECT_EQ(c.wait_reason, kWaitUnknownAccount);

    hub::core::Settings primary;
    primary.account_uid = primary.primary_account_uid = "acc_1";
    // The primary account gets the plain folder name first.
    EXPECT_EQ(root_candidates("C:\\Users\\jo", primary),
              (std::vector<std::string>{"C:\\Users\\jo\\Tovix Cloud", "C:\\Users\\jo\\Tovix Cloud (acc_1)"}));
}

}  // namespace
}  // namespace hub::drive
