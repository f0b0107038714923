/*
 * Checks the registry values and shell texts that tie the sync folder into Windows Explorer, all
 * produced as plain data. Drive branding for a letter yields a list of RegValue entries plus a
 * list of removals. branding_in_place then compares what was read back with what should be there.
 * integration_values builds the navigation-pane namespace entry, the right-click menus and the
 * stub file type, and each value it writes must be covered by integration_removals. The remaining
 * tests cover the desktop.ini text, the PowerShell Quick Access pin command with its quote
 * doubling, and the recognition of legacy WebDAV connections of the service.
 */
#include "hub/drive/explorer_integration.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hub::drive {
namespace {

// Returns the first value with both that key and that value name, or null so callers can ASSERT
// before dereferencing.
const RegValue* find(const std::vector<RegValue>& values, std::string_view key, std::string_view name) {
    const auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return v.key == key && v.name == name; });
    return it == values.end() ? nullptr : &*it;
}

TEST(ExplorerIntegration, DriveBranding) {
    // The letter is passed in lower case, yet the keys use "K", so the letter is upper-cased. Of
    // the nine values, exactly two go to the LocalMachine hive.
    const auto values = drive_branding_values('k', "C:\\TovixCloud.ico,0");
    ASSERT_EQ(values.size(), 9u);
    const RegValue* label = find(values, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2\\K", "_LabelFromReg");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "Tovix Hub");
    EXPECT_EQ(find(values, "Software\\Classes\\Applications\\Explorer.exe\\Drives\\K\\DefaultIcon", "")->text,
              "C:\\TovixCloud.ico,0");
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](const RegValue& v) { return v.hive == Hive::LocalMachine; }), 2);
    EXPECT_TRUE(drive_branding_values('C', "x").empty());  // only D to Z
    EXPECT_TRUE(drive_branding_removals('C').empty());
    // Branding writes nine values, but the removal list for the same letter has eight entries.
    EXPECT_EQ(drive_branding_removals('K').size(), 8u);

    // The icon comparison ignores case, since "c:\\tovixcloud.ICO,0" counts as matching
    // "C:\\TovixCloud.ico,0".
    BrandingSeen seen{"c:\\tovixcloud.ICO,0", "Tovix Hub", "Tovix Hub"};
    EXPECT_TRUE(branding_in_place('K', "C:\\TovixCloud.ico,0", seen));
    seen.mount_label.reset();  // "_LabelFromReg" deleted by hand
    // One missing label alone is enough for branding to count as not in place.
    EXPECT_FALSE(branding_in_place('K', "C:\\TovixCloud.ico,0", seen));
    // Letter C never counts as in place, even when every value read matches.
    EXPECT_FALSE(branding_in_place('C', "C:\\TovixCloud.ico,0", {"C:\\TovixCloud.ico,0", "Tovix Hub", "Tovix Hub"}));
}

TEST(ExplorerIntegration, NavigationPaneMenuAndStubType) {
    const std::string exe = "C:\\Users\\jo\\AppData\\Local\\TovixCloud\\TovixCloud.exe";
    const auto values = integration_values(exe, "C:\\i.ico,0", "C:\\Users\\jo\\Tovix Cloud");
    const std::string clsid = "Software\\Classes\\CLSID\\{7B9E49D2-5C3A-4F81-9E2B-1A4D8C6F2026}";
    struct Expect { std::string key, name; RegKind kind; std::string text; std::uint32_t number; };
    // Every entry is checked for kind, text and number. A Dword keeps its text empty and a string
    // keeps its number zero, so a value of the wrong kind fails on both fields. The menu commands
    // quote the exe path and "%1", so paths with spaces survive. SubCommands must exist as an
    // empty string.
    const Expect expected[] = {
        {clsid, "", RegKind::Sz, "Tovix Hub", 0},
        {clsid, "System.IsPinnedToNameSpaceTree", RegKind::Dword, "", 1},
        {clsid, "SortOrderIndex", RegKind::Dword, "", 0x42},
        {clsid + "\\InProcServer32", "", RegKind::ExpandSz, "%SystemRoot%\\system32\\shell32.dll", 0},
        {clsid + "\\Instance\\InitPropertyBag", "TargetFolderPath", RegKind::Sz, "C:\\Users\\jo\\Tovix Cloud", 0},
        {clsid + "\\ShellFolder", "Attributes", RegKind::Dword, "", 0xF080004D},
        {"Software\\Classes\\*\\shell\\TovixCloud\\shell\\01_pin\\command", "", RegKind::Sz, "\"" + exe + "\" --pin \"%1\"", 0},
        {"Software\\Classes\\Directory\\shell\\TovixCloud\\shell\\04_open\\command", "", RegKind::Sz, "\"" + exe + "\"", 0},
        {"Software\\Classes\\Directory\\shell\\TovixCloud", "SubCommands", RegKind::Sz, "", 0},
        {"Software\\Classes\\.tovixcloud", "", RegKind::Sz, "TovixCloudStub", 0},
        {"Software\\Classes\\TovixCloudStub\\shell\\open\\command", "", RegKind::Sz, "\"" + exe + "\" --hydrate-open \"%1\"", 0},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.key + " " + e.name);
        const RegValue* v = find(values, e.key, e.name);
        // A missing value ends the whole test here, so the lines below never dereference null.
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, e.kind);
        EXPECT_EQ(v->text, e.text);
        EXPECT_EQ(v->number, e.number);
    }
    // Everything written is removed by the uninstaller's list.
    const auto removals = integration_removals();
    for (const RegValue& v : values) {
        SCOPED_TRACE(v.key);
        // A removal covers a value when its key is a prefix of the value's key and it either names
        // no value, which removes the whole key, or names exactly this value.
        EXPECT_TRUE(std::any_of(removals.begin(), removals.end(), [&](const RegRemoval& r) {
            return v.key.starts_with(r.key) && (!r.value || *r.value == v.name);
        }));
    }
}

TEST(ExplorerIntegration, FolderTextAndQuickAccessPin) {
    EXPECT_EQ(desktop_ini_text("C:\\i.ico,0"),
              "[.ShellClassInfo]\r\nIconResource=C:\\i.ico,0\r\nLocalizedResourceName=Tovix Hub\r\n"
              "InfoTip=Tovix Hub \u2014 Encrypted UK Cloud Drive\r\n");
    // Single quotes in the path are doubled inside the single-quoted PowerShell string, so an
    // apostrophe cannot end the string early.
    EXPECT_EQ(quick_access_pin_command("C:\\Users\\o'brien\\Tovix Cloud"),
              "powershell.exe -NoProfile -WindowStyle Hidden -Command \"(New-Object -ComObject "
              "Shell.Application).Namespace('C:\\Users\\o''brien\\Tovix Cloud').Self.InvokeVerb('pintohome')\"");
    const std::string quotes(300, '\'');  // each doubles: the path stops before 516 characters
    const std::string cmd = quick_access_pin_command(quotes);
    // Exactly 516 quote characters sit between the delimiters, since "Namespace(" anchors the
    // match. That even count means the cut falls between whole doubled pairs, 258 source quotes,
    // and never leaves a lone quote.
    EXPECT_NE(cmd.find("Namespace('" + std::string(516, '\'') + "')"), std::string::npos);
}

TEST(ExplorerIntegration, LegacyConnectionsOfTheServiceOnly) {
    // Three forms are recognised. The first is the configured host with @SSL and DavWWWRoot. The
    // second is the script path under DavWWWRoot on any host. The third is the share in the third
    // case, even with no host given.
    EXPECT_TRUE(is_legacy_service_connection("\\\\cloud.tovix.example@SSL\\DavWWWRoot\\dav", "cloud.tovix.example"));
    EXPECT_TRUE(is_legacy_service_connection("\\\\HOST@SSL\\DavWWWRoot\\cloud_drive_api.php\\dav", "other"));
    EXPECT_TRUE(is_legacy_service_connection("\\\\files.example\\TOVIX", ""));
    // A "dav" share or a share name starting with "dav" on another host does not count.
    EXPECT_FALSE(is_legacy_service_connection("\\\\nas\\david", "cloud.tovix.example"));
    EXPECT_FALSE(is_legacy_service_connection("\\\\nas\\dav", "cloud.tovix.example"));
}

}  // namespace
}  // namespace hub::drive
