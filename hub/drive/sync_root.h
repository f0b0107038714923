// One sync root, one account. Each root folder carries a hidden marker naming the account it
// mirrors and a random root id; a root marked for another account is never mapped, decorated or
// handed to the sync engine. The account then takes a root labelled from its own account_uid, or
// waits. A root that vanished comes back with a new root id, so whatever was bound to the old one
// (the sync engine's index) is never applied to an empty new folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/settings.h"

namespace hub::drive {

// The marker file in the root (the sync walk skips dot names).
inline constexpr std::string_view kRootMarkerName = ".tovix-root";

struct RootMarker {
    std::string account_uid;
    std::string email;
    std::string root_id;
    bool operator==(const RootMarker&) const = default;
};

[[nodiscard]] std::string root_marker_text(const RootMarker& marker);
// Nothing for text that is not a marker (or names no account at all).
[[nodiscard]] std::optional<RootMarker> parse_root_marker(std::string_view text);

enum class RootClaim {
    Free,     // no marker: the account may take it
    Ours,     // marked for this account (same uid; or same email where a uid is missing)
    Foreign,  // marked for another account
};
[[nodiscard]] RootClaim claim_of(const std::optional<RootMarker>& marker, std::string_view account_uid,
                                 std::string_view email);

// The folders the active account may use, in order of preference: its usual root, then one
// labelled from its account_uid (UTF-8 paths, at most 259 UTF-16 units).
[[nodiscard]] std::vector<std::string> root_candidates(std::string_view profile, const hub::core::Settings& settings);

// Why no root is bound; the drive status line shows it.
inline constexpr std::string_view kWaitUnknownAccount =
    "Local drive waits until Tovix Cloud has named your account.";
inline constexpr std::string_view kWaitForeignRoots =
    "Local drive not mapped: the Tovix Cloud folders on this PC belong to another account.";

// The choice among the candidates, given each one's marker (nothing: no marker or no folder).
struct RootChoice {
    std::string path;     // empty: wait
    bool claim = false;   // the folder has no marker yet: write one for the account
    std::string_view wait_reason;
};
[[nodiscard]] RootChoice choose_root(const std::vector<std::string>& candidates,
                                     const std::vector<std::optional<RootMarker>>& markers,
                                     std::string_view account_uid, std::string_view email);

}  // namespace hub::drive
