// Starting a program as the signed-in person: the elevation test, and a start that drops an
// elevated hub's rights by borrowing the desktop shell's token. The setup program starts the hub
// this way too.
#pragma once

#include <string>

namespace hub::core {

// Whether this process runs with an elevated token (member of the Administrators group).
[[nodiscard]] bool running_elevated();

// Starts file with the whole command line (for the launchers: the quoted path) in folder. An
// elevated process starts it with the shell's token; otherwise, or when that fails, the shell
// opens it ("open", parameters as given). True when a start was made.
bool launch_unelevated(const std::wstring& file, const std::wstring& command_line, const std::wstring& folder,
                       const std::wstring& shell_parameters = {});

}  // namespace hub::core
