// The command table: every WM_COMMAND id of the main window's buttons and the hub's menus, what
// it does and which notification runs it. Each part of the interface lists the handlers of the
// commands it owns; a command without a handler is one whose feature has not landed, and the
// window says so in the activity log.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub::ui {

// Which WM_COMMAND notification runs a command. Buttons and menu items run on a click; a
// double-click on a button adds BN_DOUBLECLICKED, which is no second click. Boxes run on a change
// of their selection or text; focus and the other notifications of boxes are never commands.
enum class Notify { Click, SelectionChange, TextChange, Never };
inline constexpr int kCodeClicked = 0;              // BN_CLICKED, and every menu item
inline constexpr int kCodeSelectionChange = 1;      // CBN_SELCHANGE
inline constexpr int kCodeTextChange = 0x0300;      // EN_CHANGE

struct CommandEntry {
    int first;                 // id, or the first of a range
    int last;                  // the last of the range (== first for one id)
    std::string_view action;   // what the command does, as the log names it
    Notify on = Notify::Click;
};

// What runs a command (or a range of them), given the id.
struct CommandHandler {
    int first;
    int last;
    void (*run)(int id);
};

[[nodiscard]] std::span<const CommandEntry> command_table();
[[nodiscard]] const CommandEntry* find_command(int id);
// The handler of an id in a list of handlers; null when it has none.
[[nodiscard]] const CommandHandler* find_handler(std::span<const CommandHandler> handlers, int id);
// Whether a WM_COMMAND with this notification code runs the command.
[[nodiscard]] bool command_fires(const CommandEntry& entry, int notification_code);
// "<action> is not available in this build yet."
[[nodiscard]] std::string not_available_text(const CommandEntry& entry);

}  // namespace hub::ui
