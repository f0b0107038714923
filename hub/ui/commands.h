// The command table: every WM_COMMAND id of the main window's buttons and the hub's menus, what
// it does, and whether that action is wired in this build. Commands whose feature has not
// landed go to one handler that says so in the activity log.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub::ui {

struct CommandEntry {
    int first;                 // id, or the first of a range
    int last;                  // the last of the range (== first for one id)
    std::string_view action;   // what the command does, as the log names it
    bool wired;                // the action exists in this build
};

[[nodiscard]] std::span<const CommandEntry> command_table();
[[nodiscard]] const CommandEntry* find_command(int id);
// Every id whose action has not landed yet, in order.
[[nodiscard]] std::vector<int> unwired_command_ids();
// "<action> is not available in this build yet."
[[nodiscard]] std::string not_available_text(const CommandEntry& entry);

}  // namespace hub::ui
