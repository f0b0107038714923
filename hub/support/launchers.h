// The support tool and DO Dodad launchers without the file system: their names and folders, the
// texts they post, when a cached copy must be fetched again, which files planted beside a
// program are removed before it starts, and whether a managed device may use the mover.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hub::support {

enum class Launcher { Support, Mover };

// Launcher messages (WM_APP+64's wParam): 1 downloading, 0 started, 2 and 3 failed (the support
// page or the mover page then opens).
inline constexpr std::int32_t kLaunchStarted = 0;
inline constexpr std::int32_t kLaunchDownloading = 1;
inline constexpr std::int32_t kLaunchSupportFailed = 2;
inline constexpr std::int32_t kLaunchMoverFailed = 3;

inline constexpr std::string_view kSupportPreparing = "Preparing signed Tovix Beacon...";
inline constexpr std::string_view kSupportReady =
    "Ready \u2014 Click 'Launch Live Screen Share' below when speaking with an Tovix Brackwell engineer.";

struct LauncherNames {
    std::u16string_view folder;  // under the local application data (support) or the data folder (mover)
    std::u16string_view file;
    std::string_view download_path;
    std::string_view fallback_page;
};
[[nodiscard]] LauncherNames launcher_names(Launcher launcher);

// The failure code of a launcher (2 support, 3 mover).
[[nodiscard]] std::int32_t failure_code(Launcher launcher);
// The text of a launcher message; service_domain names the service in the failure texts. A
// program that was fetched and verified but would not start says so ("Could not start ...").
[[nodiscard]] std::string launcher_text(Launcher launcher, std::int32_t code, std::string_view service_domain,
                                        bool start_failed = false);

// Whether the program is fetched (again) before it starts: asked to, missing, or no longer signed.
[[nodiscard]] bool needs_download(bool force, bool exists, bool signature_valid);

// The whole command line of a started program: its quoted path; empty when over 1023 characters.
[[nodiscard]] std::u16string quoted_command_line(std::u16string_view path);

// Of the names in a program's folder, those Windows would load into the program instead of the
// system's own: any DLL, "<program>.local" and "<program>.manifest" (letter case aside).
[[nodiscard]] std::vector<std::u16string> planted_beside(const std::vector<std::u16string>& names,
                                                         std::u16string_view program_file);

// Whether this device may use the mover: any unmanaged device, a managed one with b2b_allow_mover.
[[nodiscard]] bool mover_allowed(bool managed, bool b2b_allow_mover);

}  // namespace hub::support
