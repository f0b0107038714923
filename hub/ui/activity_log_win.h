// The activity log list box, the brand wordmark, and the small modal prompt that names a new
// cloud folder.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace hub::ui {

// Creates the log's list box (scroll bars both ways, unsorted, input font) as a child of parent.
HWND create_activity_log(HWND parent, int id);
// Inserts "[hh:mm:ss] text" at the top, widens the scroll range when needed and keeps 150 lines.
// Nothing when the list box does not exist or the text is empty. From another thread a copy of
// the line is posted and the list box's own thread adds it; the caller never waits.
void append_log(HWND list, std::wstring_view text);

// The wordmark "Tovix Hub": the first letter in the brand font and colour, the rest in the title
// font, ending with an ellipsis at right_limit.
void draw_wordmark(HDC dc, int x, int y, int right_limit);

// "Create New Cloud Folder": the name typed (at most 255 units), or nothing when cancelled or
// left empty. Modal to owner.
[[nodiscard]] std::optional<std::wstring> ask_folder_name(HWND owner);

}  // namespace hub::ui
