// The activity log's rules: the line format, the 150-line cap (newest first) and the
// horizontal extent that only grows. activity_log_win applies them to the list box; the
// model here holds the same lines for code that has no window.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace hub::ui {

inline constexpr std::size_t kMaxLogLines = 150;
inline constexpr std::size_t kLogLineUnits = 360;  // UTF-16 units with the terminator

// "[hh:mm:ss] text", cut to 359 UTF-16 units (UTF-8 in and out).
[[nodiscard]] std::string format_log_line(unsigned hour, unsigned minute, unsigned second, std::string_view text);

// The list's scroll width after adding a line of width text_width: grows to width + 24
// (scaled), never shrinks.
[[nodiscard]] int next_log_extent(int current_extent, int text_width, int dpi);

class ActivityLogModel {
public:
    // Adds a line at the top; an empty text adds nothing. Returns whether a line was added.
    bool add(unsigned hour, unsigned minute, unsigned second, std::string_view text, int text_width = 0, int dpi = 96);
    [[nodiscard]] const std::deque<std::string>& lines() const { return lines_; }
    [[nodiscard]] int extent() const { return extent_; }

private:
    std::deque<std::string> lines_;
    int extent_ = 0;
};

}  // namespace hub::ui
