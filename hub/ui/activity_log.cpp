/*
 * Formats log lines and keeps the log's rows and scroll width for code with no window. add
 * prepends each line, grows the extent, then trims the oldest row.
 */
#include "hub/ui/activity_log.h"

#include <cstdio>

#include "hub/core/text.h"
#include "hub/ui/theme.h"

namespace hub::ui {

std::string format_log_line(unsigned hour, unsigned minute, unsigned second, std::string_view text) {
    char stamp[32];
    // Modulo 100 keeps each field to two digits, so 9 prints as 09.
    std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u] ", hour % 100, minute % 100, second % 100);
    std::string line = stamp;
    line.append(text);
    return core::cap_utf16_units(line, kLogLineUnits - 1);
}

int next_log_extent(int current_extent, int text_width, int dpi) {
    const int wanted = text_width + scale(24, dpi);
    return wanted > current_extent ? wanted : current_extent;
}

bool ActivityLogModel::add(unsigned hour, unsigned minute, unsigned second, std::string_view text, int text_width,
                           int dpi) {
    if (text.empty()) return false;
    lines_.push_front(format_log_line(hour, minute, second, text));
    extent_ = next_log_extent(extent_, text_width, dpi);
    // Trimming after the push drops the oldest row, so the 151st add leaves 150.
    if (lines_.size() > kMaxLogLines) lines_.pop_back();
    return true;
}

}  // namespace hub::ui
