// Files that matter are written to a temporary name and put in place of the old one. The old file
// stays until the new one is in place: a crash or a kill at any moment leaves either the old file
// or the complete new one, never neither and never a mixture.
#pragma once

#include <string>

namespace hub::core {

// Puts temp in place of target (which may be missing). On failure target is untouched and temp
// is removed; returns whether temp is now target.
bool replace_file(const std::wstring& temp, const std::wstring& target);

}  // namespace hub::core
