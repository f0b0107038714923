// Where a cloud path lands under the sync root. A cloud path comes from the service and is never
// trusted: every component must be a name Windows creates as written, inside the root, and the
// whole local path must fit in 259 characters, or there is no local path at all. Nothing is ever
// written for a refused path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hub::drive {

inline constexpr std::size_t kMaxPathUnits = 259;

// Whether one component may be created as it is: not empty, "." or ".."; no control character,
// no < > : " / \ | ? *; not ending in a dot or a space; not a device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9 and their superscript forms, CONIN$, CONOUT$; any case, with any extension or
// spaces before it).
[[nodiscard]] bool is_safe_name(std::u16string_view name);

// The local path of a cloud path (already UTF-16) under root: leading "/" skipped, a trailing "/"
// ignored, "/" becomes "\". Only slashes: the root itself. Nothing when a component is unsafe or
// empty, or the result passes 259 characters.
[[nodiscard]] std::optional<std::u16string> local_path_under(std::u16string_view root, std::u16string_view cloud_path);

// Paths and names compare as Windows does for them here: ASCII letters ignoring case.
[[nodiscard]] bool equals_ascii_nocase16(std::u16string_view a, std::u16string_view b);

// UTF-8 as UTF-16; nothing for bytes that are not UTF-8.
[[nodiscard]] std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// UTF-16 as UTF-8; nothing for an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Maps many cloud paths under one root (computed once per pass): the same checks, with the
// root and its separator kept ready.
class CloudPathMapper {
public:
    explicit CloudPathMapper(std::u16string root);
    [[nodiscard]] std::optional<std::u16string> local_path(std::string_view cloud_path_utf8) const;
    [[nodiscard]] const std::u16string& root() const { return root_; }

private:
    std::u16string root_;
};

}  // namespace hub::drive
