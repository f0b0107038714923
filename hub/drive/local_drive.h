// The local drive: what one drive request (check, mount, unmount) does, as a procedure over the
// system it asks (DOS devices, drive types, the Explorer branding, the shell). local_drive_win
// gives it Windows; tests give it a table of DOS devices that behaves as Windows does.
//
// The hub only ever removes a definition that maps to one of its own roots: a letter the user
// substituted stays theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hub::drive {

enum class DriveOp : std::int32_t { Check = 0, Mount = 1, Unmount = 2 };
enum class DriveType { NoRootDir, Fixed, Other };
enum class ShellEvent { DriveAdd, DriveRemoved, DriveRemovedFlush, UpdateItem, AssocChanged };

struct DriveRequest {
    DriveOp op = DriveOp::Check;
    bool open_after = false;     // open the drive in Explorer when it is ready
    bool force_refresh = false;  // tell the shell even when nothing changed
};

// What the request works on, gathered once before it starts.
struct DriveContext {
    char letter = 'I';          // after the drive letter rule
    std::u16string root;        // the account's sync root; empty while none is bound
    std::string wait_reason;    // why none is bound (UTF-8)
    bool exe_known = false;     // the hub's own path is known (registration needs it)
};

struct DriveResult {
    DriveOp op = DriveOp::Check;  // a check that repaired the drive reports a mount
    bool ready = false;
    bool explorer_opened = false;
    std::string text;  // UTF-8; empty for an unknown operation
};

class DriveSystem {
public:
    virtual ~DriveSystem() = default;
    // Every target of the letter, the one in effect first; empty when it has none.
    virtual std::vector<std::u16string> targets(char letter) = 0;
    virtual DriveType type(char letter) = 0;
    // Maps the letter to the folder; 0, or the system's error code.
    virtual std::uint32_t define(char letter, std::u16string_view folder) = 0;
    // Removes exactly the definition of the letter with this raw target ("\??\" + folder).
    virtual void remove_definition(char letter, std::u16string_view raw_target) = 0;
    // Whether the folder is one of the hub's sync roots (it carries a root marker).
    virtual bool is_hub_root(std::u16string_view folder) = 0;
    virtual bool branded(char letter) = 0;
    virtual void brand(char letter) = 0;
    virtual void unbrand(char letter) = 0;
    virtual void register_integration() = 0;
    // Creates the sync root with its parents and decorates it; 0, or the creation's error code.
    virtual std::uint32_t prepare_root() = 0;
    virtual void notify(ShellEvent event, char letter) = 0;
    virtual void remove_legacy_drives() = 0;
    // The mount moved to another letter: store it and select it on the settings page.
    virtual void save_letter(char letter) = 0;
    virtual void start_sync() = 0;
    // Opens a folder in Explorer; true when it was opened.
    virtual bool open(std::u16string_view folder) = 0;
    virtual void pause_ms(int ms) = 0;
};

// "\??\" + folder, the target a definition of the folder shows.
[[nodiscard]] std::u16string raw_target_of(std::u16string_view folder);
// The mapping test: the letter's target in effect is exactly the folder (ignoring case).
[[nodiscard]] bool maps_to(DriveSystem& system, char letter, std::u16string_view folder);
// Removes every definition of the letter that maps to the hub's root or another hub root;
// returns whether any was removed.
bool remove_hub_definitions(DriveSystem& system, char letter, std::u16string_view root);

[[nodiscard]] DriveResult run_drive_request(const DriveRequest& request, const DriveContext& context,
                                            DriveSystem& system);

// Requests run one at a time, in order. Each carries the account epoch of its time (a sign-out or
// an account switch starts a new one); a mount or check from before the latest epoch is dropped,
// so it cannot map a drive for an account that is gone. An unmount always runs.
[[nodiscard]] bool request_still_wanted(DriveOp op, std::uint32_t request_epoch, std::uint32_t current_epoch);

// The result texts.
[[nodiscard]] std::string drive_name(char letter);  // "I:"
[[nodiscard]] std::string ready_text(char letter);
[[nodiscard]] std::string mounted_text(char letter);
[[nodiscard]] std::string disconnected_text(char letter);
[[nodiscard]] std::string unmounted_text(char letter);
[[nodiscard]] std::string map_failed_text(char letter, std::uint32_t error);

}  // namespace hub::drive
