/*
 * Turns command-line text and values read elsewhere into plain decisions, without keeping any
 * state. parse_startup_request fills a StartupRequest using token and substring matching.
 * focus_change turns that request into a settings change, and decide_forward turns it into what a
 * second start sends. forwarded_focus rebuilds a focus-only request from the forwarded bits, so
 * the running hub can hand it to focus_change with its own settings.
 */
#include "hub/core/command_line.h"

#include "hub/core/settings.h"
#include "hub/core/text.h"

namespace hub::core {

namespace {

// Only space and tab separate tokens; any other whitespace stays inside a token.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ASCII only: bytes outside A-Z, including every UTF-8 multibyte byte, compare unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Each token is compared whole, so "--tray" does not match "--tray2". For the line "\"C:\a
// b\hub.exe\" --TRAY" the tokens are "C:\a b\hub.exe" and "--TRAY", so "--tray" is found.
bool has_token(std::string_view line, std::string_view option) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) break;
        std::string_view token;
        if (line[i] == '"') {
            const std::size_t start = i + 1;
            std::size_t end = line.find('"', start);
            if (end == std::string_view::npos) end = line.size();
            token = line.substr(start, end - start);
            // Skips the closing quote; without one, i reaches the end and the outer loop stops.
            i = end < line.size() ? end + 1 : end;
        } else {
            const std::size_t start = i;
            while (i < line.size() && !is_blank(line[i])) ++i;
            token = line.substr(start, i - start);
        }
        if (equals_ascii_nocase(token, option)) return true;
    }
    return false;
}

// Tries every start position, so "--focus=mover" also matches inside "x--FOCUS=Mover2"; an empty
// option always matches.
bool has_text(std::string_view line, std::string_view option) {
    if (option.empty()) return true;
    if (line.size() < option.size()) return false;
    for (std::size_t i = 0; i + option.size() <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < option.size() && lower(line[i + k]) == lower(option[k])) ++k;
        if (k == option.size()) return true;
    }
    return false;
}

// The first position with a following argument that names a one-shot wins. The next argument is
// taken as is, even when it is an option itself: {"hub.exe", "--share", "--pin"} gives Share with
// "--pin".
std::optional<OneShot> find_one_shot(std::span<const std::string> args) {
    struct Name { std::string_view option; OneShotKind kind; };
    static constexpr Name kNames[] = {{"--pin", OneShotKind::Pin},
                                      {"--dehydrate", OneShotKind::Dehydrate},
                                      {"--hydrate-open", OneShotKind::HydrateOpen},
                                      {"--share", OneShotKind::Share}};
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        for (const Name& n : kNames) {
            if (equals_ascii_nocase(args[i], n.option)) return OneShot{n.kind, args[i + 1]};
        }
    }
    return std::nullopt;
}

StartupRequest parse_startup_request(std::string_view line, std::string_view arguments) {
    StartupRequest r;
    // Only the hidden and updated flags also look in the process argument string; every other
    // option is read from the line alone.
    auto token_anywhere = [&](std::string_view option) { return has_token(line, option) || has_token(arguments, option); };
    r.start_hidden = token_anywhere("--minimized") || token_anywhere("--tray");
    r.updated = token_anywhere("--updated");
    r.migrated_from_fendrix = has_token(line, "--from-fendrix-ota");
    r.clean_now = has_token(line, "--clean-now");
    r.malware_scan = has_token(line, "--av-scan");

    // The branches are tried in group order, so "--mover --b2b" ends as Mover.
    if (has_token(line, "--mover") || has_text(line, "--focus=mover")) {
        r.focus = FocusGroup::Mover;
        r.focus_sets_entry = true;
        r.open_mover = true;
        r.requested_tab = kSupportTab;
    } else if (has_token(line, "--b2b") || has_text(line, "--focus=b2b")) {
        r.focus = FocusGroup::B2b;
        r.focus_sets_entry = true;
        r.requested_tab = kSupportTab;
    } else if (has_token(line, "--tab=shield") || has_token(line, "--fendrix") || has_text(line, "--focus=shield")) {
        r.focus = FocusGroup::Shield;
        r.requested_tab = kShieldTab;
        // "--tab=shield" and "--fendrix" only pick the tab; "--focus=shield" also sets the focus.
        r.focus_sets_entry = has_text(line, "--focus=shield");
    } else if (has_token(line, "--tab=support") || has_token(line, "--support") || has_text(line, "--focus=support")) {
        r.focus = FocusGroup::Support;
        r.focus_sets_entry = true;
        r.requested_tab = kSupportTab;
    }

    // Levels are tried from 0 up and matched as substrings: "--set-level=12" matches
    // "--set-level=1" and gives level 1.
    for (int level = 0; level <= 3; ++level) {
        if (has_text(line, "--set-level=" + std::to_string(level))) {
            r.requested_level = level;
            break;
        }
    }
    return r;
}

// A B2b focus always asks for the managed mode, whatever managed and signed_in are. The other
// groups change nothing on a managed device or while someone is signed in.
std::optional<FocusChange> focus_change(const StartupRequest& request, bool managed, bool signed_in) {
    if (!request.focus_sets_entry) return std::nullopt;
    const FocusGroup group = request.focus;
    switch (group) {
        case FocusGroup::B2b:
            return FocusChange{true, "b2b"};
        case FocusGroup::Mover:
        case FocusGroup::Shield:
        case FocusGroup::Support:
            if (managed || signed_in) return std::nullopt;
            return FocusChange{false, group == FocusGroup::Mover    ? "mover"
                                      : group == FocusGroup::Shield ? "shield"
                                                                    : "support"};
        default:
            return std::nullopt;
    }
}

// The level rides in lParam only when kSetLevel is set. For example, "--set-level=2 --minimized"
// with the message registered gives IpcCommand with bits 0x01 and level 2.
Forward decide_forward(const StartupRequest& r, bool command_registered) {
    std::uint32_t bits = 0;
    std::int32_t level = 0;
    if (r.requested_level >= 0) {
        bits |= ipc_bit::kSetLevel;
        level = r.requested_level;
    }
    if (r.clean_now) bits |= ipc_bit::kCleanNow;
    if (r.malware_scan) bits |= ipc_bit::kMalwareScan;
    if (r.focus_sets_entry) {
        if (r.focus == FocusGroup::B2b) bits |= ipc_bit::kFocusB2b;
        if (r.focus == FocusGroup::Shield) bits |= ipc_bit::kFocusShield;
        if (r.focus == FocusGroup::Support) bits |= ipc_bit::kFocusSupport;
    }

    Forward f;
    // A hidden start adds no tab bits, so "--mover --tray" forwards only 0x20.
    if (r.start_hidden) {
        if (r.open_mover) bits |= ipc_bit::kOpenMover;
        // A second autostart of a running hub does nothing.
        if (bits == 0 || !command_registered) return f;
        f.kind = Forward::Kind::IpcCommand;
        f.bits = bits;
        f.level = level;
        return f;
    }
    if (r.requested_tab == kShieldTab) bits |= ipc_bit::kShowShield;
    if (r.requested_tab == kSupportTab) bits |= ipc_bit::kShowSupport;
    if (r.open_mover) bits |= ipc_bit::kOpenMover;
    // A visible start with nothing to send, or no registered message, only shows the window and
    // drops the bits. "--tab=shield" alone sends 0x08 when registered.
    if (bits == 0 || !command_registered) {
        f.kind = Forward::Kind::ShowWindow;
        return f;
    }
    f.kind = Forward::Kind::IpcCommand;
    f.bits = bits;
    f.level = level;
    return f;
}

// The bits are checked in the same order parse_startup_request uses, so 0x20|0x80 gives Mover.
// Every other field keeps its default.
std::optional<StartupRequest> forwarded_focus(std::uint32_t bits) {
    StartupRequest r;
    r.focus_sets_entry = true;
    if (bits & ipc_bit::kOpenMover) {
        r.focus = FocusGroup::Mover;
    } else if (bits & ipc_bit::kFocusB2b) {
        r.focus = FocusGroup::B2b;
    } else if (bits & ipc_bit::kFocusShield) {
        r.focus = FocusGroup::Shield;
    } else if (bits & ipc_bit::kFocusSupport) {
        r.focus = FocusGroup::Support;
    } else {
        return std::nullopt;
    }
    return r;
}

// A "tvp_" or sync-token auth value is used and the care values are ignored. Only a sync token
// with no existing one signs in. A care token never signs in, and the user's is preferred to the
// machine's.
HandoffChoice choose_handoff(std::string_view auth, std::string_view care_user, std::string_view care_machine,
                             bool has_sync_token) {
    HandoffChoice c;
    if (auth.starts_with("tvp_") || is_sync_token(auth)) {
        c.handoff_token = cap_field(auth, 256);
        c.sign_in = is_sync_token(auth) && !has_sync_token;
        return c;
    }
    if (care_user.starts_with("tvp_")) {
        c.handoff_token = cap_field(care_user, 256);
    } else if (care_machine.starts_with("tvp_")) {
        c.handoff_token = cap_field(care_machine, 256);
    }
    return c;
}

// A valid config token wins and is copied to the registry. The registry's token is taken only when
// the config token is empty, so a non-empty invalid config token leaves both as they are.
TokenReconcile reconcile_sync_token(std::string_view config_token, std::string_view registry_token) {
    TokenReconcile r;
    if (is_sync_token(config_token)) {
        r.write_registry = true;
    } else if (config_token.empty() && is_sync_token(registry_token)) {
        r.take_token = cap_field(registry_token, 256);
    }
    return r;
}

std::string autostart_command(std::string_view program_path) {
    // The Run value holds at most 290 characters.
    return cap_field("\"" + std::string(program_path) + "\" --minimized", 4 * 291);
}

// For each name, lists the shell folders first, then three places under each user. Empty folders
// and empty, "." or ".." users are skipped, and nothing is deduplicated. One folder and one user
// give 2 × 4 = 8 paths.
std::vector<std::string> legacy_shortcuts(std::span<const std::string> shell_folders,
                                          std::span<const std::string> user_names, std::string_view users_root) {
    std::vector<std::string> paths;
    for (const std::string_view name : kLegacyShortcutNames) {
        const std::string file = std::string(name) + ".lnk";
        for (const std::string& folder : shell_folders) {
            if (!folder.empty()) paths.push_back(folder + "\\" + file);
        }
        for (const std::string& user : user_names) {
            if (user.empty() || user == "." || user == "..") continue;
            const std::string home = std::string(users_root) + "\\" + user;
            paths.push_back(home + "\\Desktop\\" + file);
            paths.push_back(home + "\\OneDrive\\Desktop\\" + file);
            paths.push_back(home + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + file);
        }
    }
    return paths;
}

}  // namespace hub::core
