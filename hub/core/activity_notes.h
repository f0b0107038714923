// Lines for the activity log from code below the user interface, or from before it exists
// (start-up, the settings store, the managed-device policy). Until the interface installs its
// sink the lines wait; afterwards each goes straight to the sink. Any thread may note a line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::core {

inline constexpr std::size_t kMaxWaitingNotes = 16;

// Adds one line (UTF-8). While no sink is installed, at most kMaxWaitingNotes lines wait and
// later ones are dropped; an empty line is ignored.
void note_activity(std::string_view line);

// Installs the sink and hands it every waiting line, oldest first. An empty sink makes lines
// wait again (the window is gone).
void set_activity_sink(std::function<void(std::string_view)> sink);

// The lines still waiting, for tests.
[[nodiscard]] std::vector<std::string> waiting_notes();

}  // namespace hub::core
