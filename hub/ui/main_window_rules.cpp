/*
 * Decides the main window's start-up mode from the saved settings and the start-up request, maps
 * the backup interval onto a timer period, and holds the constant table of worker result messages.
 * decide_mode applies the managed-device rules first, then explicit shield or support requests and
 * the entry focus, then whether a cloud session exists. Two private helpers build the shared
 * without-cloud and signed-in results. The message table lives in static storage, so its span and
 * the pointers from find_worker_message stay valid for the whole run.
 */
#include "hub/ui/main_window_rules.h"

#include "hub/core/text.h"

namespace hub::ui {

namespace {

// Case-insensitive ASCII comparison of the saved entry focus.
bool focus_is(const core::Settings& s, std::string_view name) { return core::equals_ascii_nocase(s.entry_focus, name); }

// Without cloud: the support tab for the mover or support, else the shield tab.
ModeDecision without_cloud(const core::Settings& s, const core::StartupRequest& r) {
    // Starts from the shield tab and shield line. The mover request or focus is checked first, so
    // it wins over a support request.
    ModeDecision d{true, true, kTabShield, std::string(kShieldActiveLine)};
    if (r.open_mover || focus_is(s, "mover")) {
        d.tab = kTabSupport;
        d.connection_line = std::string(kMoverReadyLine);
    } else if (r.requested_tab == static_cast<std::int32_t>(kTabSupport) || focus_is(s, "support")) {
        d.tab = kTabSupport;
        d.connection_line = std::string(kSupportActiveLine);
    }
    return d;
}

// The connection line stays empty, which leaves the current line unchanged.
ModeDecision signed_in(const core::StartupRequest& r) {
    ModeDecision d{true, false, 0, {}};
    // A requested tab outside 0..7, including any negative value, falls back to Files.
    if (r.requested_tab >= 0 && r.requested_tab <= 7) d.tab = static_cast<std::uint32_t>(r.requested_tab);
    return d;
}

}  // namespace

// An empty company name gives the generic managed line; otherwise the name is prefixed to a fixed
// suffix.
std::string managed_connection_line(std::string_view company_name) {
    if (company_name.empty()) return std::string(kManagedSupportLine);
    return std::string(company_name) + " \u2022 24/7 Managed Business IT & 1-Click Support";
}

ModeDecision decide_mode(const core::Settings& s, const core::StartupRequest& r) {
    const bool token = !s.sync_token.empty();
    // Signed in requires both a non-empty sync token and the cloud-enabled setting.
    const bool cloud = token && core::cloud_enabled(s);
    if (s.is_b2b_managed) {
        if (cloud) return signed_in(r);
        ModeDecision d{true, true, kTabSupport, managed_connection_line(s.b2b_company_name)};
        // A managed device without cloud opens Support, and opens Shield only when that tab was
        // requested and the policy allows it.
        if (r.requested_tab == static_cast<std::int32_t>(kTabShield) && s.b2b_allow_shield) d.tab = kTabShield;
        return d;
    }
    // Without a cloud session, an explicit shield or support tab, the migration flag, a mover
    // request or a matching entry focus opens the without-cloud hub instead of the sign-in screen.
    const bool special = r.requested_tab == 3 || r.requested_tab == 4 || r.migrated_from_fendrix || r.open_mover;
    const bool focused = focus_is(s, "support") || focus_is(s, "mover") || focus_is(s, "shield") || focus_is(s, "b2b");
    if (special || focused) return cloud ? signed_in(r) : without_cloud(s, r);
    if (cloud) return signed_in(r);
    return ModeDecision{false, false, 0, {}};  // the sign-in screen
}

// Maps the interval into four bands: under 6 minutes gives 5 minutes, 6 to 15 gives 15, 16 to 30
// gives 30, and anything longer gives an hour. For example, 20 gives 1,800,000 ms, and zero or
// negative intervals fall into the first band.
unsigned backup_timer_period_ms(std::int32_t minutes) {
    if (minutes < 6) return 300'000;
    if (minutes < 16) return 900'000;
    if (minutes <= 30) return 1'800'000;
    return 3'600'000;
}

std::span<const WorkerMessage> worker_messages() {
    using enum Payload;
    static constexpr WorkerMessage kMessages[] = {
        {10, "tray icon callback", "tray icon", None},
        {20, "auth result", "sign-in", Block},
        {21, "account overview", "account overview", Object},
        {22, "file listing", "cloud file listing", Block},
        {23, "progress", "main window", Block},  // an optional text
        {24, "file operation result", "cloud file operations", Block},
        {25, "drive status", "local drive", Block},
        {26, "backup status", "main window", Block},
        {27, "refresh all", "main window", None},
        {28, "payments", "billing", Object},
        {29, "plan change", "billing", Object},
        {30, "payment status", "billing", Object},
        {31, "account settings", "account settings", Object},
        {32, "update check text", "main window", Block},
        {35, "thumbnail", "file list", Block},
        {36, "sync guard alert", "main window", Block},
        {37, "sync root changed", "sync engine", None},
        {60, "shield service answer", "shield service", Block},
        {61, "shield status repaint", "main window", None},
        {62, "scan finished", "malware scan", None},  // files inspected, threats
        {63, "ransomware contained", "ransomware canary", None},
        {64, "support launcher", "main window", Block},  // an optional text
        {65, "managed-device policy applied", "managed-device policy", None},
        {66, "browser sign-in started", "sign-in", Block},
        {67, "browser sign-in poll", "sign-in", Block},
        {68, "defender hardening", "shield", None},  // wParam: the outcome
    };
    return kMessages;
}

// Linear scan of the table. Offsets are unique, so the first match is the only one, and an offset
// no worker posts, such as 33, gives nullptr.
const WorkerMessage* find_worker_message(unsigned offset) {
    for (const WorkerMessage& m : worker_messages()) {
        if (m.offset == offset) return &m;
    }
    return nullptr;
}

}  // namespace hub::ui
