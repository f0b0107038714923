/*
 * Lists the files below a folder for an upload or a backup, turning each one into its Win32 path,
 * a UTF-8 cloud path from walk_rel_path(), and the attributes the listing gave. walk() reads one
 * folder to its end while collecting subfolders, then descends into them in listing order, so each
 * folder's files come before those of its subfolders. The entries, the file cap and the outcome
 * are shared by every level. walk_folder() only trims the starting path and starts at depth 0.
 */
#include "hub/drive/folder_walk_win.h"

#include <windows.h>

#include <optional>

#include "hub/core/text_win.h"
#include "hub/drive/upload_rules.h"

namespace hub::drive {

namespace {

constexpr std::size_t kPathUnits = 259;
constexpr DWORD kLeftOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY |
                           FILE_ATTRIBUTE_REPARSE_POINT;

struct FindHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FindHandle() {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

using SkipFolder = std::function<bool(const std::wstring&)>;

void walk(const std::wstring& folder, const std::string& prefix, int depth, std::vector<WalkEntry>& entries,
          std::size_t max_files, WalkOutcome& outcome, const SkipFolder& skip_folder) {
    // Checked before opening the folder, so no further listing is opened once the cap is reached.
    if (entries.size() >= max_files) {
        outcome.cut = true;
        return;
    }
    WIN32_FIND_DATAW data{};
    FindHandle find{FindFirstFileW((folder + L"\\*").c_str(), &data)};
    // A folder that cannot be listed adds nothing and is not counted as unnamable.
    if (find.h == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::wstring, std::string>> folders;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & kLeftOut) continue;
        // A name with no exact UTF-8 form gets no cloud path and is counted as unnamable below,
        // whether it is a file or a folder.
        const std::optional<std::string> utf8 = hub::core::wide_to_utf8_exact(name);
        const std::wstring path = folder + L"\\" + std::wstring(name);
        std::optional<std::string> rel = utf8 ? walk_rel_path(prefix, *utf8) : std::nullopt;
        const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Name rules apply to files only; a folder with such a name is still entered.
        if (!is_folder && utf8 && walk_skips_name(*utf8)) continue;
        // A path cut to fit would name another file or cloud path: the entry is left out.
        if (!rel || path.size() > kPathUnits) {
            ++outcome.unnamable;
            continue;
        }
        if (is_folder) {
            if (!skip_folder || !skip_folder(path)) folders.emplace_back(path, std::move(*rel));
        } else if (entries.size() >= max_files) {
            outcome.cut = true;
        } else {
            WIN32_FILE_ATTRIBUTE_DATA found{data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime,
                                            data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow};
            entries.push_back({path, std::move(*rel), found});
        }
    } while (FindNextFileW(find.h, &data));
    for (const auto& [path, rel] : folders) {
        // The start is depth 0, so folders at depths 1 to 24 are read; a folder at depth 25 sets
        // cut and is skipped.
        if (depth + 1 >= kWalkDepth) {
            outcome.cut = true;
            continue;
        }
        walk(path, rel, depth + 1, entries, max_files, outcome, skip_folder);
    }
}

}  // namespace

WalkOutcome walk_folder(const std::wstring& folder, const std::string& prefix, std::vector<WalkEntry>& entries,
                        std::size_t max_files, const SkipFolder& skip_folder) {
    WalkOutcome outcome;
    std::wstring start = folder;
    while (start.size() > 3 && (start.back() == L'\\' || start.back() == L'/')) start.pop_back();
    if (!start.empty() && start.back() == L'\\') start.pop_back();  // "C:\" walks as "C:" + "\*"
    walk(start, prefix, 0, entries, max_files, outcome, skip_folder);
    return outcome;
}

}  // namespace hub::drive
