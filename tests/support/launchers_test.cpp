// The launchers' rules: texts, when a cached program is fetched again, its command line, the files
// removed beside it, and the managed device's mover switch.
#include "hub/support/launchers.h"

#include <gtest/gtest.h>

namespace hub::support {
namespace {

TEST(Launchers, TextsNameTheServiceAndSayWhatFailed) {
    EXPECT_EQ(launcher_text(Launcher::Support, kLaunchSupportFailed, "cloud.example"),
              "Could not download verified Tovix-Support.exe \u2014 opening cloud.example/support in browser...");
    EXPECT_EQ(launcher_text(Launcher::Mover, kLaunchMoverFailed, "cloud.example:8443", true),
              "Could not start verified Tovix-PC-Mover.exe \u2014 opening cloud.example:8443/pc-mover in browser...");
    EXPECT_EQ(launcher_text(Launcher::Mover, kLaunchDownloading, "x"), "Downloading signed Tovix DO Dodad v3.2 wizard...");
    EXPECT_EQ(launcher_text(Launcher::Support, kLaunchStarted, "x"),
              "Launched Tovix Beacon! Read the 4-digit code on screen to your Brackwell engineer.");
    EXPECT_EQ(failure_code(Launcher::Support), 2);
    EXPECT_EQ(failure_code(Launcher::Mover), 3);
    EXPECT_EQ(launcher_names(Launcher::Mover).download_path, "/downloads/Tovix-PC-Mover.exe");
}

TEST(Launchers, ACachedProgramIsReusedOnlyWhileSignedAndNotRefreshed) {
    EXPECT_FALSE(needs_download(false, true, true));
    EXPECT_TRUE(needs_download(true, true, true));
    EXPECT_TRUE(needs_download(false, false, false));
    EXPECT_TRUE(needs_download(false, true, false));
}

TEST(Launchers, CommandLineAndPlantedFiles) {
    EXPECT_EQ(quoted_command_line(u"C:\\A B\\Tovix-Support.exe"), u"\"C:\\A B\\Tovix-Support.exe\"");
    EXPECT_TRUE(quoted_command_line(std::u16string(1022, u'a')).empty());
    const std::vector<std::u16string> names = {u"Tovix-Support.exe", u"version.dll", u"EVIL.DLL", u"Tovix-Support.exe.local",
                                               u"tovix-support.EXE.Manifest", u"notes.txt", u"dll", u"other.exe.local"};
    EXPECT_EQ(planted_beside(names, u"Tovix-Support.exe"),
              (std::vector<std::u16string>{u"version.dll", u"EVIL.DLL", u"Tovix-Support.exe.local",
                                           u"tovix-support.EXE.Manifest"}));
}

TEST(Launchers, AManagedDeviceNeedsTheMoverSwitch) {
    EXPECT_TRUE(mover_allowed(false, false));
    EXPECT_FALSE(mover_allowed(true, false));
    EXPECT_TRUE(mover_allowed(true, true));
}

}  // namespace
}  // namespace hub::support
