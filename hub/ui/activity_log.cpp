#include "hub/ui/activity_log.h"

#include <cstdio>

#include "hub/ui/theme.h"

namespace hub::ui {

namespace {

// The longest prefix of UTF-8 text that fits max_units UTF-16 units, whole characters only.
std::size_t prefix_for_units(std::string_view text, std::size_t max_units) {
    std::size_t units = 0, i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t need = len == 4 ? 2 : 1;
        if (units + need > max_units || i + len > text.size()) break;
        units += need;
        i += len;
    }
    return i;
}

}  // namespace

std::string format_log_line(unsigned hour, unsigned minute, unsigned second, std::string_view text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u] ", hour % 100, minute % 100, second % 100);
    std::string line = stamp;
    line.append(text);
    line.resize(prefix_for_units(line, kLogLineUnits - 1));
    return line;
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
    if (lines_.size() > kMaxLogLines) lines_.pop_back();
    return true;
}

}  // namespace hub::ui
