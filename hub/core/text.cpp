/*
 * Implements the shared text routines declared in text.h. sequence_length reads a lead byte and
 * drives the byte-bounded cuts: utf8_prefix_length, which cap_field and copy_bounded build on, and
 * cap_utf16_units. decode_utf8_char is a separate, strict decoder behind is_valid_utf8.
 * format_text forwards to format_text_v, which format_size and format_money use to build their
 * output.
 */
#include "hub/core/text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace hub::core {

namespace {

bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only A to Z change, so bytes of multi-byte UTF-8 characters (all 0x80 or above) always compare
// exactly and the locale plays no part.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence a lead byte announces; 0 for a continuation byte, 1 for bytes
// that cannot start a sequence.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes; the 0 lets callers tell them apart from lead bytes.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    // 0xF8 and above begin no UTF-8 character and count as single bytes, so a scan always moves
    // forward.
    return 1;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_trim_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trim_space(text.back())) text.remove_suffix(1);
    return text;
}

void trim_in_place(std::string& text) {
    const std::string_view t = trim(text);
    // Nothing was trimmed, so the string keeps its storage instead of being rebuilt.
    if (t.size() == text.size()) return;
    text = std::string(t);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    // Past this point text is longer than max_bytes, so text[max_bytes], the first byte the cut
    // would drop, can be read.
    if (text.size() <= max_bytes) return text.size();
    // Walk back over at most three continuation bytes to the start of the character that the
    // cut would split, and cut before it when it does not fit whole.
    std::size_t start = max_bytes;
    std::size_t back = 0;
    while (start > 0 && back < 3 && sequence_length(static_cast<unsigned char>(text[start])) == 0) {
        --start;
        ++back;
    }
    // When start did not move, the byte at max_bytes is ASCII or a lead byte, the cut already
    // falls between characters, and returning start gives max_bytes.
    const std::size_t need = sequence_length(static_cast<unsigned char>(text[start]));
    // Example: "aé" is 61 C3 A9 and max_bytes is 2; start walks back from the A9 at 2 to the C3 at
    // 1, which needs 2 bytes ending at 3, so the cut moves to 1.
    if (need > 1 && start + need > max_bytes) {
        // Only a real sequence (lead byte followed by its continuation bytes) is kept together.
        bool complete = start + need <= text.size();
        for (std::size_t i = 1; complete && i < need; ++i) {
            complete = sequence_length(static_cast<unsigned char>(text[start + i])) == 0;
        }
        // A truncated or malformed sequence counts as loose bytes, so the cut stays at max_bytes.
        if (complete) return start;
    }
    return max_bytes;
}

std::string cap_utf16_units(std::string_view text, std::size_t max_units) {
    std::size_t bytes = 0, units = 0;
    while (bytes < text.size()) {
        std::size_t length = sequence_length(static_cast<unsigned char>(text[bytes]));
        if (length == 0) length = 1;  // a stray continuation byte stands for one character
        bool whole = bytes + length <= text.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            // Each follower must be 10xxxxxx; if one is not, the lead counts as one unit and the
            // following bytes are taken up one by one in later rounds.
            whole = (static_cast<unsigned char>(text[bytes + i]) & 0xC0) == 0x80;
        }
        if (!whole) length = 1;
        // Example: max_units 3 on "a😀b" takes a (1 unit) and the emoji (2 more, 3 in all), then
        // stops because b would make 4.
        const std::size_t need = length == 4 ? 2 : 1;
        if (units + need > max_units) break;
        units += need;
        bytes += length;
    }
    return std::string(text.substr(0, bytes));
}

std::string cap_field(std::string_view text, std::size_t field_bytes) {
    // Zero bytes leave no room even for the terminator, and field_bytes - 1 would wrap around.
    if (field_bytes == 0) return {};
    return std::string(text.substr(0, utf8_prefix_length(text, field_bytes - 1)));
}

std::size_t copy_bounded(std::span<char> dest, std::string_view text) {
    if (dest.empty()) return 0;
    // The last slot is kept for the terminator; a one-element dest receives only '\0'.
    const std::size_t n = utf8_prefix_length(text, dest.size() - 1);
    if (n) std::memcpy(dest.data(), text.data(), n);
    dest[n] = '\0';
    return n;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

std::string format_text_v(const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    char small[256];
    // The first attempt reads the copy, so args is still unread for the second vsnprintf; a
    // va_list can be read only once.
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative count means vsnprintf failed on the format or its arguments.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // The extra byte is room for the terminator vsnprintf writes; the resize then drops it.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string format_text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = format_text_v(format, args);
    va_end(args);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // The code point's range picks the length: below 0x80, 0x800 and 0x10000 give 1, 2 and 3
    // bytes, anything else 4; the lead holds the top bits and each follower six more.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t decode_utf8_char(std::string_view text, char32_t& cp) {
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    // n counts the continuation bytes still to read after the lead.
    std::size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c < 0xE0) {
        // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
        n = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
        n = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
        // Leads from 0xF5 up would encode values above U+10FFFF, so they fail in the else branch.
        n = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // The lead and all n followers must be present, so the text needs at least n + 1 bytes.
    if (n >= text.size()) return 0;
    for (std::size_t k = 1; k <= n; ++k) {
        const auto cc = static_cast<unsigned char>(text[k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong three- and four-byte forms, UTF-16 surrogates and values above U+10FFFF are
    // rejected only once fully decoded.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    return n + 1;
}

bool is_valid_utf8(std::string_view text) {
    // Empty text counts as valid; the first position that fails to decode returns false.
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = decode_utf8_char(text.substr(i), cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string format_size(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    // Each band ends one byte below the next power of 1024, so 1023 stays "1023 B" and 1536
    // becomes "1.5 KB".
    if (bytes <= 1023) return format_text("%lld B", static_cast<long long>(bytes));
    const double n = static_cast<double>(bytes);
    if (bytes <= 1'048'575) return format_text("%.1f KB", n / 1024.0);
    if (bytes <= 1'073'741'823) return format_text("%.1f MB", n / 1'048'576.0);
    if (bytes <= 1'099'511'627'775) return format_text("%.2f GB", n / 1'073'741'824.0);
    return format_text("%.2f TB", n / 1'099'511'627'776.0);
}

std::string format_money(double pounds) {
    if (!std::isfinite(pounds)) return "\u00A30.00";
    // Beyond 2^53 pence a double holds no pennies any more, and llround would overflow.
    if (std::fabs(pounds) >= 9.0e13) return format_text("\u00A3%.2f", pounds);
    // Rounding to whole pence first and splitting the magnitude keeps the sign apart: -0.004
    // rounds to 0 pence and prints £0.00, while -1.499 rounds to -150 and prints £-1.50.
    const long long pence = std::llround(pounds * 100.0);
    const long long whole = (pence < 0 ? -pence : pence) / 100;
    const long long cents = (pence < 0 ? -pence : pence) % 100;
    return format_text("\u00A3%s%lld.%02lld", pence < 0 ? "-" : "", whole, cents);
}

}  // namespace hub::core
