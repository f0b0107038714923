/*
 * Exercises run_drive_request against FakeDrives, an in-memory DriveSystem that records every call
 * as a short log string, so each test can compare the exact order of steps a request takes. The
 * defs map stands in for stacked DOS device definitions and devices for physical drives.
 * define_errors and prepare_error inject Win32 failures, while hub_roots decides which folders
 * count as the hub's own. The cases cover a first mount, announcements, moving off occupied
 * letters, failures, remapping after a switch, unmounting, checks that repair, and dropping
 * requests made before a sign-out.
 */
#include "hub/drive/local_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace hub::drive {
namespace {

// Two roots of one profile. hub_roots holds both, so either counts as the hub's own when found on
// a letter.
const std::u16string kRoot = u"C:\\Users\\jo\\Tovix Cloud";
const std::u16string kOtherRoot = u"C:\\Users\\jo\\Tovix Cloud (acc_2)";

// Non-ASCII characters become '?', which is enough because all paths here are ASCII.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// DOS devices as Windows keeps them: definitions of a letter stack, the newest in effect; an exact
// removal takes out that one wherever it sits. Physical devices cannot be removed.
class FakeDrives : public DriveSystem {
public:
    // The last element is the definition in effect.
    std::map<char, std::vector<std::u16string>> defs;  // oldest first
    // Physical devices on letters that have no definition.
    std::map<char, DriveType> devices;
    // Letters whose define returns this Win32 code without mapping anything.
    std::map<char, std::uint32_t> define_errors;
    std::set<std::u16string> hub_roots{kRoot, kOtherRoot};
    std::set<char> branding;
    // Returned by prepare_root. A non-zero code stops a mount before any letter is touched.
    std::uint32_t prepare_error = 0;
    std::vector<std::string> log;

    // Newest first, from a reversed copy, so the stored order is left alone.
    std::vector<std::u16string> targets(char l) override {
        auto list = defs[l];
        std::reverse(list.begin(), list.end());
        return list;
    }
    DriveType type(char l) override {
        // Any definition makes the letter a fixed disk, whatever device sits under it.
        if (!defs[l].empty()) return DriveType::Fixed;
        const auto it = devices.find(l);
        return it == devices.end() ? DriveType::NoRootDir : it->second;
    }
    std::uint32_t define(char l, std::u16string_view folder) override {
        log.push_back(std::string("define ") + l + " " + narrow(folder));
        // The attempt is logged before the error is returned, so failed defines still appear in
        // the log.
        if (const auto it = define_errors.find(l); it != define_errors.end()) return it->second;
        defs[l].push_back(raw_target_of(folder));
        return 0;
    }
    void remove_definition(char l, std::u16string_view raw) override {
        log.push_back(std::string("remove ") + l + " " + narrow(raw));
        auto& list = defs[l];
        // Takes out only the first exact match. An unknown target is ignored.
        if (const auto it = std::find(list.begin(), list.end(), raw); it != list.end()) list.erase(it);
    }
    bool is_hub_root(std::u16string_view folder) override { return hub_roots.contains(std::u16string(folder)); }
    bool branded(char l) override { return branding.contains(l); }
    void brand(char l) override {
        branding.insert(l);
        log.push_back(std::string("brand ") + l);
    }
    void unbrand(char l) override {
        branding.erase(l);
        log.push_back(std::string("unbrand ") + l);
    }
    void register_integration() override { log.push_back("register"); }
    std::uint32_t prepare_root() override {
        log.push_back("prepare");
        return prepare_error;
    }
    void notify(ShellEvent e, char l) override {
        // Indexed by the ShellEvent value, so the names must keep the enum's order.
        static constexpr const char* kNames[] = {"added", "removed", "removed+flush", "updated", "assoc"};
        log.push_back(std::string("notify ") + kNames[static_cast<int>(e)] + " " + l);
    }
    void remove_legacy_drives() override { log.push_back("legacy"); }
    void save_letter(char l) override { log.push_back(std::string("save ") + l); }
    void start_sync() override { log.push_back("sync"); }
    bool open(std::u16string_view folder) override {
        log.push_back("open " + narrow(folder));
        return true;
    }
    // Only logged, so tests run without waiting.
    void pause_ms(int) override { log.push_back("pause"); }
};

DriveContext context(char letter = 'I', std::u16string root = kRoot) { return {letter, std::move(root), "", true}; }

using Log = std::vector<std::string>;
// Both flags off. The tests show the first flag opening Explorer, as at 355 and 419, and the
// second forcing the added notice, as at 371.
const DriveRequest kMount{DriveOp::Mount, false, false};

TEST(LocalDrive, AFreeLetterIsMappedBrandedAndAnnounced) {
    FakeDrives d;
    const DriveResult r = run_drive_request({DriveOp::Mount, true, true}, context(), d);
    EXPECT_TRUE(r.ready);
    EXPECT_TRUE(r.explorer_opened);
    EXPECT_EQ(r.text, "Tovix Hub (I:) Ready \u2022 Local NTFS Speed (Devices and drives)");
    // Legacy drives go and the root is prepared first. Branding and registration come before the
    // define, the notices follow it, and sync starts before Explorer opens the new letter.
    EXPECT_EQ(d.log, (Log{"legacy", "prepare", "brand I", "register", "define I C:\\Users\\jo\\Tovix Cloud",
                          "notify added I", "notify updated I", "notify assoc I", "sync", "open I:\\"}));
}

TEST(LocalDrive, AMappedDriveIsAnnouncedOnlyWhenAskedOrStale) {
    FakeDrives d;
    // Already mapped to this root and branded, so a plain mount needs no notices.
    d.defs['I'] = {raw_target_of(kRoot)};
    d.branding = {'I'};
    EXPECT_TRUE(run_drive_request(kMount, context(), d).ready);
    EXPECT_EQ(std::count_if(d.log.begin(), d.log.end(), [](const std::string& s) { return s.starts_with("notify"); }), 0);

    d.log.clear();
    EXPECT_TRUE(run_drive_request({DriveOp::Mount, false, true}, context(), d).ready);
    EXPECT_EQ(std::count(d.log.begin(), d.log.end(), "notify added I"), 1);

    // Mapped without branding (a stale mapping): defined again so that Explorer re-reads it.
    d.log.clear();
    d.branding.clear();
    EXPECT_TRUE(run_drive_request(kMount, context(), d).ready);
    // A stale mapping is removed by its exact raw target and flushed, then given a pause and
    // defined again.
    EXPECT_EQ(d.log, (Log{"legacy", "prepare", "brand I", "register", "remove I \\??\\C:\\Users\\jo\\Tovix Cloud",
                          "notify removed+flush I", "pause", "define I C:\\Users\\jo\\Tovix Cloud", "notify added I",
                          "notify updated I", "notify assoc I", "sync"}));
}

TEST(LocalDrive, OccupiedLettersMoveTheDriveOthersMappingsStay) {
    struct Case {
        const char* name;
        std::map<char, DriveType> devices;
        std::map<char, std::vector<std::u16string>> defs;
        char expected;
    };
    const Case cases[] = {
        {"a USB stick on I:", {{'I', DriveType::Other}}, {}, 'J'},
        {"the user's subst on I:", {}, {{'I', {u"\\??\\D:\\Projects"}}}, 'J'},
        {"I: and J: taken, K: ours already", {{'I', DriveType::Other}, {'J', DriveType::Fixed}},
         {{'K', {raw_target_of(kRoot)}}}, 'K'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDrives d;
        d.devices = c.devices;
        d.defs = c.defs;
        const auto before = c.defs;
        const DriveResult r = run_drive_request(kMount, context(), d);
        EXPECT_TRUE(r.ready);
        EXPECT_EQ(r.text, "Tovix Hub (" + std::string{c.expected} + ":) Ready \u2022 Local NTFS Speed (Devices and drives)");
        EXPECT_NE(std::find(d.log.begin(), d.log.end(), std::string("save ") + c.expected), d.log.end());
        // Every definition on a letter other than the chosen one is left exactly as it was.
        for (const auto& [letter, list] : before) {
            if (letter != c.expected) {
                EXPECT_EQ(d.defs[letter], list) << letter;
            }
        }
    }
}

TEST(LocalDrive, EveryLetterTakenOrNoRootIsAFailureNotReady) {
    FakeDrives d;
    for (char l = 'I'; l <= 'Z'; ++l) d.devices[l] = DriveType::Other;
    d.devices['I'] = DriveType::Fixed;  // someone's disk: a failed define does not make it the vault
    // I: is a fixed disk whose define fails with 87. The failure names I: and the code, and the
    // root folder is opened instead because the first flag is set.
    d.define_errors['I'] = 87;
    DriveResult r = run_drive_request({DriveOp::Mount, true, false}, context(), d);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.text, "Could not map local drive I: (Win32 87).");
    EXPECT_EQ(d.log.back(), "open C:\\Users\\jo\\Tovix Cloud");  // the files are still reachable

    FakeDrives no_root;
    // Preparing the root fails with 5, so the request stops right after prepare and defines
    // nothing.
    no_root.prepare_error = 5;
    r = run_drive_request(kMount, context(), no_root);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.text, "Could not map local drive I: (Win32 5).");
    EXPECT_TRUE(no_root.defs['I'].empty());
    EXPECT_EQ(no_root.log, (Log{"legacy", "prepare"}));

    FakeDrives waiting;
    // With no root, the result text is the wait reason and no letter is defined.
    DriveContext c = context('I', u"");
    c.wait_reason = "waiting";
    EXPECT_EQ(run_drive_request(kMount, c, waiting).text, "waiting");
    EXPECT_TRUE(waiting.defs['I'].empty());
}

// After a vault switch the drive letter still maps the previous vault's root: that mapping is the
// hub's and is replaced, the drive keeps its letter.
TEST(LocalDrive, TheHubsOwnLetterIsRemapped) {
    FakeDrives d;
    d.defs['I'] = {raw_target_of(kRoot)};
    d.branding = {'I'};
    const DriveResult r = run_drive_request(kMount, context('I', kOtherRoot), d);
    EXPECT_TRUE(r.ready);
    // The old root's definition is removed and the new root's replaces it on the same letter.
    EXPECT_EQ(d.defs['I'], std::vector<std::u16string>{raw_target_of(kOtherRoot)});
    // The letter did not change, so nothing is saved.
    EXPECT_EQ(std::count_if(d.log.begin(), d.log.end(), [](const std::string& s) { return s.starts_with("save"); }), 0);
}

TEST(LocalDrive, UnmountRemovesOnlyTheHubsMappings) {
    FakeDrives d;
    // The user's subst, second in the list, is the one in effect.
    d.defs['I'] = {raw_target_of(kRoot), u"\\??\\D:\\Projects"};  // the user's subst on top of the hub's
    d.branding = {'I'};
    DriveResult r = run_drive_request({DriveOp::Unmount, false, false}, context(), d);
    EXPECT_EQ(r.text, "Disconnected local drive I: cleanly.");
    EXPECT_EQ(d.defs['I'], std::vector<std::u16string>{u"\\??\\D:\\Projects"});
    EXPECT_FALSE(d.branded('I'));

    FakeDrives nothing;
    r = run_drive_request({DriveOp::Unmount, false, false}, context(), nothing);
    EXPECT_EQ(r.text, "Disconnected local drive I: cleanly.");
    // Even with nothing mapped, an unmount unbrands, announces the removal and reports a clean
    // disconnect.
    EXPECT_EQ(nothing.log, (Log{"unbrand I", "notify removed I"}));
}

TEST(LocalDrive, ChecksReportAndRepair) {
    FakeDrives d;
    // A default request is a check. On an unmapped letter it reports not ready and makes no call
    // at all.
    DriveResult r = run_drive_request({}, context(), d);
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.text, "Drive I: Disconnected \u2022 Ready to mount");
    EXPECT_TRUE(d.log.empty());

    d.defs['I'] = {raw_target_of(kRoot)};
    d.branding = {'I'};
    r = run_drive_request({}, context(), d);
    EXPECT_TRUE(r.ready);
    EXPECT_EQ(r.op, DriveOp::Check);
    EXPECT_EQ(r.text, "Tovix Hub (I:) Ready (Devices and drives)");

    d.branding.clear();  // someone deleted the label: the check repairs and reports a mount
    r = run_drive_request({}, context(), d);
    EXPECT_TRUE(r.ready);
    EXPECT_EQ(r.op, DriveOp::Mount);
    EXPECT_TRUE(d.branded('I'));
}

TEST(LocalDrive, RequestsFromBeforeASignOutAreDropped) {
    // A request made under an earlier count (3 against 4) is dropped for Mount and Check, while
    // Unmount always still runs.
    EXPECT_TRUE(request_still_wanted(DriveOp::Mount, 4, 4));
    EXPECT_FALSE(request_still_wanted(DriveOp::Mount, 3, 4));
    EXPECT_FALSE(request_still_wanted(DriveOp::Check, 3, 4));
    EXPECT_TRUE(request_still_wanted(DriveOp::Unmount, 3, 4));
}

}  // namespace
}  // namespace hub::drive
