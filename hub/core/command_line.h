// The hub's command line: one-shot commands, the start-up request the main window reads, the
// focus groups, and what a second start forwards to the running hub. All decisions, no Win32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub::core {

enum class OneShotKind { Pin, Dehydrate, HydrateOpen, Share };

struct OneShot {
    OneShotKind kind;
    std::string argument;  // UTF-8
};

// The focus groups; the first with a match wins, in this order.
enum class FocusGroup { None, Mover, B2b, Shield, Support };

struct StartupRequest {
    bool start_hidden = false;
    bool updated = false;
    bool migrated_from_fendrix = false;
    bool clean_now = false;
    bool malware_scan = false;
    bool open_mover = false;
    std::int32_t requested_tab = -1;    // 3 Shield, 4 Support
    std::int32_t requested_level = -1;  // 0..3
    FocusGroup focus = FocusGroup::None;
    bool focus_sets_entry = false;  // the matched option also changes entry_focus

    bool operator==(const StartupRequest&) const = default;
};

inline constexpr std::int32_t kShieldTab = 3;
inline constexpr std::int32_t kSupportTab = 4;

// Whole-token match: the line split at spaces and tabs, a token that starts with a double quote
// runs to the next one and is compared by its quoted content; letter case is ignored.
[[nodiscard]] bool has_token(std::string_view command_line, std::string_view option);
// Substring match, ignoring letter case.
[[nodiscard]] bool has_text(std::string_view command_line, std::string_view option);

// The first argument (after the program) that names a one-shot command and has a following
// argument; a one-shot option given last is ignored.
[[nodiscard]] std::optional<OneShot> find_one_shot(std::span<const std::string> arguments);

// Reads the start options. "--minimized", "--tray" and "--updated" are also looked for in the
// argument string the process received.
[[nodiscard]] StartupRequest parse_startup_request(std::string_view command_line, std::string_view arguments);

// What the focus group changes in the settings, given whether the device is managed and whether
// someone is signed in. Empty when nothing changes.
struct FocusChange {
    bool set_managed = false;
    std::string entry_focus;  // empty: unchanged
};
[[nodiscard]] std::optional<FocusChange> focus_change(const StartupRequest& request, bool managed, bool signed_in);

// The message a second start sends to the running hub.
struct Forward {
    enum class Kind { Nothing, ShowWindow, IpcCommand } kind = Kind::Nothing;
    std::uint32_t bits = 0;  // wParam of the command message
    std::int32_t level = 0;  // lParam: the requested shield level, 0 without bit 0x01
    bool operator==(const Forward&) const = default;
};

namespace ipc_bit {
inline constexpr std::uint32_t kSetLevel = 0x01;
inline constexpr std::uint32_t kCleanNow = 0x02;
inline constexpr std::uint32_t kMalwareScan = 0x04;
inline constexpr std::uint32_t kShowShield = 0x08;
inline constexpr std::uint32_t kShowSupport = 0x10;
inline constexpr std::uint32_t kOpenMover = 0x20;  // also the mover's focus group
// The start's focus group, for the running hub to apply to its own settings (a second start
// saves nothing itself: the running hub's next save would undo it).
inline constexpr std::uint32_t kFocusB2b = 0x40;
inline constexpr std::uint32_t kFocusShield = 0x80;
inline constexpr std::uint32_t kFocusSupport = 0x100;
}  // namespace ipc_bit

[[nodiscard]] Forward decide_forward(const StartupRequest& request, bool command_message_registered);

// The running hub's side: the focus group a forwarded command carries, as a request that
// focus_change() takes with the running hub's own settings; nothing when it carries none.
[[nodiscard]] std::optional<StartupRequest> forwarded_focus(std::uint32_t bits);

// Sign-in tokens other programs of the provider leave behind.
struct HandoffChoice {
    std::string handoff_token;  // "tvp_" or "tvcl_", empty when none
    bool sign_in = false;       // the handoff token also becomes the sync token
};
// auth_token: Fendrix "AuthToken"; care_user / care_machine: Support "CareAuthToken" (HKCU, HKLM).
[[nodiscard]] HandoffChoice choose_handoff(std::string_view auth_token, std::string_view care_user,
                                           std::string_view care_machine, bool has_sync_token);

// Reconciling the sync token between config.json and the registry's "SyncToken".
struct TokenReconcile {
    bool write_registry = false;  // config.json's token goes to the registry
    std::string take_token;       // the registry's token becomes the sync token (then save)
};
[[nodiscard]] TokenReconcile reconcile_sync_token(std::string_view config_token, std::string_view registry_token);

// "\"<program>\" --minimized", the Run value that starts the hub at sign-in.
[[nodiscard]] std::string autostart_command(std::string_view program_path);

// Shortcut files of the older programs the hub replaces, for each folder given (shell folders
// and user profile folders): "<folder>\<name>.lnk".
inline constexpr std::string_view kLegacyShortcutNames[] = {"Tovix Fendrix", "Tovix Cloud Drive"};
[[nodiscard]] std::vector<std::string> legacy_shortcuts(std::span<const std::string> shell_folders,
                                                        std::span<const std::string> user_names,
                                                        std::string_view users_root);

}  // namespace hub::core
