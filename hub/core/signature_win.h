// The Authenticode check: whether a file carries a signature Windows trusts. Programs the hub
// downloads and then runs (its own update, the support tool, the mover) pass it first.
#pragma once

#include <string>

namespace hub::core {

// WinVerifyTrust with the generic verify action, no window, no revocation check. Trusted only on
// exactly 0; a system without wintrust.dll (or its entry point) trusts nothing. The library is
// looked for in the system folder only, never beside the program.
[[nodiscard]] bool signature_trusted(const std::wstring& path);

}  // namespace hub::core
