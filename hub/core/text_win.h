// Conversions between the hub's UTF-8 text and Windows' UTF-16.
//
// Capacities count the terminator, as the fixed fields they fill do: a capacity of N keeps at
// most N - 1 units (or bytes). A cut never splits a surrogate pair or a UTF-8 character.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hub::core {

// UTF-8 to UTF-16. Text that is not valid UTF-8 is read in the ANSI code page instead, which is
// how older files and registry values written by other programs come in.
[[nodiscard]] std::wstring utf8_to_wide(std::string_view text);
[[nodiscard]] std::wstring utf8_to_wide(std::string_view text, std::size_t capacity_units);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string wide_to_utf8(std::wstring_view text);
[[nodiscard]] std::string wide_to_utf8(std::wstring_view text, std::size_t capacity_bytes);
// UTF-16 to UTF-8 for names that must stay exact (paths sent to the service or kept in files):
// nothing when the text holds an unpaired surrogate, which no UTF-8 text can name.
[[nodiscard]] std::optional<std::string> wide_to_utf8_exact(std::wstring_view text);
// Whether the text holds a surrogate without its other half.
[[nodiscard]] bool has_unpaired_surrogate(std::wstring_view text);

// The longest prefix of at most max_units units that does not end between the two halves of a
// surrogate pair.
[[nodiscard]] std::size_t wide_prefix_length(std::wstring_view text, std::size_t max_units);

// Fills a fixed UTF-16 array (a tray tip, a font name, a path buffer) and terminates it;
// returns the units copied. An empty destination receives nothing.
std::size_t copy_wide_bounded(std::span<wchar_t> dest, std::wstring_view text);

}  // namespace hub::core
