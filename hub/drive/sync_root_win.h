// The signed-in account's sync root on this PC: which folder it is (bound to the account by its
// marker), and where a cloud path lands in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub::drive {

struct BoundRoot {
    std::wstring path;        // empty: none may be used now
    std::string root_id;      // the marker's random id
    std::string wait_reason;  // why none is bound (UTF-8)
};

// Chooses the account's root among its candidates by their markers and, for a folder nobody
// claimed yet (or one that vanished), creates it and writes a marker with a new root id. Without
// claim nothing is written: the root the account would use now.
[[nodiscard]] BoundRoot bind_sync_root(bool claim = true);

// Where a cloud path (UTF-8, or the ANSI code page when it is not) lands under the root; nothing
// for a path that must not be written.
[[nodiscard]] std::optional<std::wstring> local_path_of(const std::wstring& root, std::string_view cloud_path);

}  // namespace hub::drive
