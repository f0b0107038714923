// The files below a folder, as an upload or a backup sends them: hidden, system, temporary and
// linked entries, desktop.ini, thumbs.db and ransomware-looking names are left out.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hub::drive {

inline constexpr int kWalkDepth = 25;
inline constexpr std::size_t kWalkFiles = 25'000;

struct WalkEntry {
    std::wstring path;     // at most 259 units
    std::string rel_path;  // UTF-8 cloud path below the upload's folder, at most 767 bytes
    WIN32_FILE_ATTRIBUTE_DATA found{};  // attributes, size and times as the listing gave them
};

struct WalkOutcome {
    bool cut = false;          // a folder 25 levels down, or files past the cap, were not read
    std::size_t unnamable = 0; // entries left out because their path would not fit whole
};

// Appends the files below folder to entries, their cloud paths starting with prefix ("" for
// the names alone). Stops reading folders once entries holds max_files. A folder below for which
// skip_folder answers true is never entered.
WalkOutcome walk_folder(const std::wstring& folder, const std::string& prefix, std::vector<WalkEntry>& entries,
                        std::size_t max_files = kWalkFiles,
                        const std::function<bool(const std::wstring& folder)>& skip_folder = {});

}  // namespace hub::drive
