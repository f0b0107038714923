// Decisions of the main window that need no window: the mode chosen at creation, the backup
// timer's period, and the table of worker result messages with the feature that owns each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hub/core/command_line.h"
#include "hub/core/settings.h"

namespace hub::ui {

inline constexpr std::string_view kInitialConnectionLine = "Connecting to encrypted UK Cloud Vault...";
inline constexpr std::string_view kInitialStatusLine =
    "AES-256-GCM Encrypted UK Cloud \u2022 Local Drive & On-Demand Sync Ready";
inline constexpr std::string_view kFirstLogLine =
    "Tovix Desktop Hub v5.4.1 \u2022 Build 510 ready (Cloud + Antivirus & Fendrix + Support).";
inline constexpr std::string_view kMigratedLogLine =
    "Migrated standalone Tovix Fendrix cleanly into Zazidur Irovedu Dod v5.4!";
inline constexpr std::string_view kMoverReadyLine =
    "New DO Dodad & 1-Click Support Ready \u2022 Sign in anytime for UK Cloud Drive (I:)";
inline constexpr std::string_view kSupportActiveLine =
    "1-Click Remote Support Active \u2022 Sign in anytime for UK Cloud Drive (I:)";
inline constexpr std::string_view kShieldActiveLine =
    "Free Antivirus, Fendrix & Support Active \u2022 Sign in anytime for UK Cloud Drive (I:)";
inline constexpr std::string_view kManagedSupportLine = "24/7 Managed Business IT & 1-Click Support Active";

// Tabs: 0 Files, 1 Photos, 2 Backup & Devices, 3 Shield, 4 Support, 5 Recycle Bin,
// 6 Plan & Billing, 7 Account.
inline constexpr std::uint32_t kTabShield = 3;
inline constexpr std::uint32_t kTabSupport = 4;

struct ModeDecision {
    bool hub_shown = false;      // the tabs are shown (signed in, or without cloud)
    bool without_cloud = false;  // shield and support only
    std::uint32_t tab = 0;
    std::string connection_line;  // UTF-8; empty: unchanged
    bool operator==(const ModeDecision&) const = default;
};

// The mode the window starts in, from the settings and the start-up request.
[[nodiscard]] ModeDecision decide_mode(const core::Settings& settings, const core::StartupRequest& request);

// The connection line of a managed device used without cloud.
[[nodiscard]] std::string managed_connection_line(std::string_view company_name);

// Timer 4001: the backup interval in milliseconds.
[[nodiscard]] unsigned backup_timer_period_ms(std::int32_t interval_minutes);

// The worker result messages (WM_APP + offset): the window procedure dispatches through this
// table. A message whose feature has no handler yet still has its block freed.
enum class Payload {
    None,   // wParam and lParam are plain numbers
    Block,  // lParam is a heap block (or 0) that the window frees on every path
    Object, // lParam is an object block (core::post_object), freed with its object
};
struct WorkerMessage {
    unsigned offset;
    std::string_view name;
    std::string_view owner;  // the feature that handles it
    Payload payload;
};
[[nodiscard]] std::span<const WorkerMessage> worker_messages();
// The row of WM_APP + offset; nothing for a number no worker posts.
[[nodiscard]] const WorkerMessage* find_worker_message(unsigned offset);

}  // namespace hub::ui
