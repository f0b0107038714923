/*
 * Tests the hub's command-line handling with table-driven cases. The tables cover matching an
 * option as a whole token or as bare text, parsing a command line into a StartupRequest, and
 * finding a one-shot command in an argument list. They also cover what a second start forwards to
 * a running hub, how that hub reads it back, and the choice of sign-in tokens, autostart command
 * and shortcut paths. Each row runs under SCOPED_TRACE, so a failure names its input.
 */
#include "hub/core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub::core {
namespace {

// A quoted program path containing spaces, put in front of each case's arguments the way a full
// process command line begins.
constexpr std::string_view kExe = "\"C:\\Program Files\\Tovix\\TovixCloud.exe\" ";

// has_token needs the option as a whole, case-insensitive word bounded by spaces, tabs or quotes,
// while has_text finds it anywhere. For example, "--minimizedX" only has the text, and
// "--set-level=12" is not the token "--set-level=1". A quoted token with no closing quote runs to
// the end of the line.
TEST(CommandLine, TokenAndSubstringRules) {
    struct Case { std::string_view line, option; bool token, text; };
    const Case cases[] = {
        {"a --Minimized b", "--minimized", true, true},
        {"a --minimizedX", "--minimized", false, true},
        {"a \"--tray\" b", "--tray", true, true},
        {"a \"--tray b", "--tray", false, true},       // quoted token runs to the end
        {"a\t--tray", "--tray", true, true},
        {"\"C:\\x --tray\\hub.exe\"", "--tray", false, true},
        {"--set-level=12", "--set-level=1", false, true},
        {"", "--tray", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(has_token(c.line, c.option), c.token);
        EXPECT_EQ(has_text(c.line, c.option), c.text);
    }
}

TEST(CommandLine, StartupRequestFromOptions) {
    struct Case { std::string_view args; StartupRequest expected; };
    // Builds the expected request: a fold over the comma operator applies each setter lambda, in
    // order, to a default StartupRequest.
    auto req = [](auto&&... set) {
        StartupRequest r;
        (set(r), ...);
        return r;
    };
    const auto hidden = [](StartupRequest& r) { r.start_hidden = true; };
    const auto support = [](StartupRequest& r) {
        r.focus = FocusGroup::Support;
        r.focus_sets_entry = true;
        r.requested_tab = kSupportTab;
    };
    // Level rows: 7 sets no level, 31 gives 3, and when the option appears twice the later value,
    // 0, wins. The "x--focus=support" row shows that focus options are matched as text, not as a
    // token.
    const Case cases[] = {
        {"", req()},
        {"--minimized", req(hidden)},
        {"--TRAY", req(hidden)},
        {"--updated --clean-now --av-scan --from-fendrix-ota", req([](StartupRequest& r) {
             // The flags map onto differently named fields: --av-scan sets malware_scan, and
             // --from-fendrix-ota sets migrated_from_fendrix.
             r.updated = r.clean_now = r.malware_scan = r.migrated_from_fendrix = true;
         })},
        {"--set-level=7", req()},
        {"--set-level=31", req([](StartupRequest& r) { r.requested_level = 3; })},
        {"--set-level=2 --set-level=0", req([](StartupRequest& r) { r.requested_level = 0; })},
        {"--tab=support", req(support)},
        {"--support", req(support)},
        {"x--focus=support", req(support)},
        {"--fendrix", req([](StartupRequest& r) {
             // --fendrix picks the shield group and tab but, unlike --focus=shield below, leaves
             // focus_sets_entry false.
             r.focus = FocusGroup::Shield;
             r.requested_tab = kShieldTab;
         })},
        {"--focus=shield", req([](StartupRequest& r) {
             r.focus = FocusGroup::Shield;
             r.focus_sets_entry = true;
             r.requested_tab = kShieldTab;
         })},
        // The groups are exclusive: mover beats b2b beats shield beats support.
        {"--support --tab=shield --b2b --mover", req([](StartupRequest& r) {
             // Mover wins the group, yet the requested tab stays support even though --tab=shield
             // is also given.
             r.focus = FocusGroup::Mover;
             r.focus_sets_entry = true;
             r.open_mover = true;
             r.requested_tab = kSupportTab;
         })},
        {"--support --focus=b2b", req([](StartupRequest& r) {
             r.focus = FocusGroup::B2b;
             r.focus_sets_entry = true;
             r.requested_tab = kSupportTab;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args));
        // The second argument is empty, so only the full line is parsed.
        EXPECT_EQ(parse_startup_request(std::string(kExe) + std::string(c.args), ""), c.expected);
    }
    // The process's own argument string counts for the three start options.
    EXPECT_TRUE(parse_startup_request("hub.exe", "--updated --tray").start_hidden);
    EXPECT_TRUE(parse_startup_request("hub.exe", "--updated --tray").updated);
}

// find_one_shot looks for a one-shot option, case-insensitive, together with the argument after
// it. An option in last place has no argument and is ignored, and "--pinned" does not count as
// one. The first match wins over a later --pin. The next argument is taken as is, even when it is
// empty or is itself an option such as --pin.
TEST(CommandLine, OneShotArgumentWalk) {
    using Args = std::vector<std::string>;
    EXPECT_FALSE(find_one_shot(Args{"--pin"}));  // last argument: ignored, the hub starts normally
    EXPECT_FALSE(find_one_shot(Args{}));
    EXPECT_FALSE(find_one_shot(Args{"--minimized", "--pinned", "x"}));
    // The argument comes back byte for byte, with its spaces and UTF-8 intact.
    const auto share = find_one_shot(Args{"--minimized", "--SHARE", "C:\\f \xC3\xA9.txt", "--pin", "y"});
    ASSERT_TRUE(share);
    EXPECT_EQ(share->kind, OneShotKind::Share);
    EXPECT_EQ(share->argument, "C:\\f \xC3\xA9.txt");
    const auto hydrate = find_one_shot(Args{"--hydrate-open", ""});
    ASSERT_TRUE(hydrate);
    EXPECT_EQ(hydrate->kind, OneShotKind::HydrateOpen);
    EXPECT_EQ(find_one_shot(Args{"--dehydrate", "--pin"})->kind, OneShotKind::Dehydrate);
}

// decide_forward chooses what a second start sends. With no options it shows the window. A hidden
// start sends nothing unless it carries a command or a focus group. When registered is false no
// IPC command is sent: --support falls back to showing the window and a hidden level change to
// nothing. Tabs alone are not forwarded when hidden.
TEST(CommandLine, SecondStartForwarding) {
    // The expected Forward lists its kind, its command bits, then a value that is 2 in the
    // set-level=2 row.
    struct Case { std::string_view args; bool registered; Forward expected; };
    using K = Forward::Kind;
    const Case cases[] = {
        {"", true, {K::ShowWindow, 0, 0}},
        {"--minimized", true, {K::Nothing, 0, 0}},
        {"--minimized --set-level=2", true, {K::IpcCommand, 0x01, 2}},
        {"--minimized --set-level=2", false, {K::Nothing, 0, 0}},
        {"--minimized --tab=shield", true, {K::Nothing, 0, 0}},  // tabs are ignored when hidden
        {"--minimized --mover", true, {K::IpcCommand, 0x20, 0}},
        {"--mover", true, {K::IpcCommand, 0x30, 0}},
        {"--av-scan --tab=shield", true, {K::IpcCommand, 0x0C, 0}},
        {"--clean-now --set-level=0", true, {K::IpcCommand, 0x03, 0}},
        {"--support", true, {K::IpcCommand, 0x110, 0}},
        {"--support", false, {K::ShowWindow, 0, 0}},
        // The focus group goes along for the running hub to apply, also when hidden.
        {"--b2b", true, {K::IpcCommand, 0x50, 0}},
        {"--minimized --b2b", true, {K::IpcCommand, 0x40, 0}},
        {"--focus=shield", true, {K::IpcCommand, 0x88, 0}},
        {"--minimized --focus=support", true, {K::IpcCommand, 0x100, 0}},
        {"--minimized --fendrix", true, {K::Nothing, 0, 0}},  // a tab only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args));
        EXPECT_EQ(decide_forward(parse_startup_request(std::string(kExe) + std::string(c.args), ""), c.registered),
                  c.expected);
    }
}

// forwarded_focus reads the group back from the forwarded bits alone. A tab without a focus group,
// or a level change, gives nothing. A group read back always has focus_sets_entry set, including
// the one that came from --tab=support.
TEST(CommandLine, TheRunningHubReadsTheForwardedFocusGroup) {
    struct Case { std::string_view args; std::optional<FocusGroup> group; };
    const Case cases[] = {
        {"--mover", FocusGroup::Mover},          {"--minimized --focus=mover", FocusGroup::Mover},
        {"--b2b", FocusGroup::B2b},              {"--focus=shield", FocusGroup::Shield},
        {"--tab=support", FocusGroup::Support},  {"--tab=shield", std::nullopt},
        {"--set-level=2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args));
        const Forward f = decide_forward(parse_startup_request(std::string(kExe) + std::string(c.args), ""), true);
        const std::optional<StartupRequest> got = forwarded_focus(f.bits);
        ASSERT_EQ(got.has_value(), c.group.has_value());
        if (got) {
            EXPECT_EQ(got->focus, *c.group);
            EXPECT_TRUE(got->focus_sets_entry);
        }
    }
}

// focus_change takes the request and two flags. A tab option alone changes nothing. With the
// second flag true, --support is refused while --b2b still applies and asks for set_managed. With
// the first flag true, --mover is refused. entry_focus is the group's name in lower case.
TEST(CommandLine, FocusChangesOnlyForUnmanagedSignedOutDevices) {
    const auto request = [](std::string_view args) { return parse_startup_request(args, ""); };
    EXPECT_EQ(focus_change(request("--focus=shield"), false, false)->entry_focus, "shield");
    EXPECT_FALSE(focus_change(request("--tab=shield"), false, false));
    EXPECT_FALSE(focus_change(request("--support"), false, true));
    EXPECT_FALSE(focus_change(request("--mover"), true, false));
    EXPECT_EQ(focus_change(request("--mover"), false, false)->entry_focus, "mover");
    const auto b2b = focus_change(request("--b2b"), false, true);
    ASSERT_TRUE(b2b);
    EXPECT_TRUE(b2b->set_managed);
    EXPECT_EQ(b2b->entry_focus, "b2b");
    EXPECT_FALSE(focus_change(request(""), false, false));
}

// choose_handoff prefers the auth token when it starts with tvcl_ or tvp_; otherwise it takes the
// first care token with the tvp_ prefix, user before machine. Sign-in is asked only for a tvcl_
// auth token when no token is held.
TEST(CommandLine, TokensFromOtherPrograms) {
    struct Case { std::string_view auth, care_user, care_machine; bool has_token; std::string_view handoff; bool sign_in; };
    const Case cases[] = {
        {"tvcl_a", "tvp_u", "", false, "tvcl_a", true},
        {"tvcl_a", "", "", true, "tvcl_a", false},
        {"tvp_f", "tvp_u", "", false, "tvp_f", false},
        {"junk", "tvp_u", "tvp_m", false, "tvp_u", false},
        {"", "tvcl_u", "tvp_m", false, "tvp_m", false},
        {"", "", "", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + "/" + std::string(c.care_user));
        const HandoffChoice h = choose_handoff(c.auth, c.care_user, c.care_machine, c.has_token);
        EXPECT_EQ(h.handoff_token, c.handoff);
        EXPECT_EQ(h.sign_in, c.sign_in);
    }
    // With both tokens present and different, the registry is written. With none held, a registry
    // token is taken only with the tvcl_ prefix, and it is cut to 255 bytes: the last row passes
    // 405.
    EXPECT_TRUE(reconcile_sync_token("tvcl_c", "tvcl_r").write_registry);
    EXPECT_EQ(reconcile_sync_token("", "tvcl_r").take_token, "tvcl_r");
    EXPECT_EQ(reconcile_sync_token("", "tvp_r").take_token, "");
    EXPECT_EQ(reconcile_sync_token("", std::string(400, 't').insert(0, "tvcl_")).take_token.size(), 255u);
}

// The autostart command quotes the executable path and adds --minimized. Shortcut paths from shell
// folders come before per-user ones, which are built under the users root, for example C:\Users +
// jo + OneDrive\Desktop.
TEST(CommandLine, AutostartAndLegacyPaths) {
    EXPECT_EQ(autostart_command("C:\\Users\\jo\\AppData\\Local\\TovixCloud\\TovixCloud.exe"),
              "\"C:\\Users\\jo\\AppData\\Local\\TovixCloud\\TovixCloud.exe\" --minimized");
    const std::vector<std::string> shell = {"C:\\Users\\Public\\Desktop", ""};
    const std::vector<std::string> users = {".", "jo", ".."};
    const auto paths = legacy_shortcuts(shell, users, "C:\\Users");
    ASSERT_EQ(paths.size(), 8u);
    EXPECT_EQ(paths[0], "C:\\Users\\Public\\Desktop\\Tovix Fendrix.lnk");
    EXPECT_EQ(paths[2], "C:\\Users\\jo\\OneDrive\\Desktop\\Tovix Fendrix.lnk");
    EXPECT_EQ(paths[7], "C:\\Users\\jo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Tovix Cloud Drive.lnk");
}

}  // namespace
}  // namespace hub::core
