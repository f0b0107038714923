// Small text routines shared by every module: trimming, bounded copies into fields of a fixed
// size, and printf-style formatting into std::string.
//
// A field stored in N bytes keeps at most N - 1 bytes of text (room for the terminator). The
// cut never splits a UTF-8 character: text that would end inside one ends before it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hub::core {

// Without leading and trailing space, tab, carriage return and line feed.
[[nodiscard]] std::string_view trim(std::string_view text);
void trim_in_place(std::string& text);

// The longest prefix of text of at most max_bytes bytes that does not end inside a UTF-8
// character. Bytes that are not valid UTF-8 count as single characters.
[[nodiscard]] std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// The UTF-8 character at the start of text: its length in bytes, with its code point in cp; 0 when
// the bytes are not valid UTF-8 (cut short, overlong, a surrogate, beyond U+10FFFF).
[[nodiscard]] std::size_t decode_utf8_char(std::string_view text, char32_t& cp);
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Appends the code point (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The longest prefix of UTF-8 text that takes at most max_units UTF-16 units, never ending
// inside a character (a character outside the BMP takes two units; a stray byte counts as one).
[[nodiscard]] std::string cap_utf16_units(std::string_view text, std::size_t max_units);

// The text as a field of field_bytes bytes keeps it: at most field_bytes - 1 bytes.
[[nodiscard]] std::string cap_field(std::string_view text, std::size_t field_bytes);

// Copies text into dest as cap_field does and terminates it; returns the bytes copied.
// An empty destination receives nothing.
std::size_t copy_bounded(std::span<char> dest, std::string_view text);

// Case-insensitive comparison for ASCII letters; other bytes compare exactly.
[[nodiscard]] bool equals_ascii_nocase(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

// A size for people: "512 B", "1.5 KB", "12.3 MB", "1.25 GB", "2.00 TB" (negative counts as 0).
[[nodiscard]] std::string format_size(std::int64_t bytes);

// Pounds for people: "£49.90", rounded to the nearest penny (halves away from zero). An amount
// that rounds to nothing is "£0.00", never "£-0.00"; a negative one is "£-1.50". An amount that is
// not finite is "£0.00": callers treat such values as missing before they get here.
[[nodiscard]] std::string format_money(double pounds);

// printf into a std::string of any length.
[[nodiscard]] std::string format_text(const char* format, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
[[nodiscard]] std::string format_text_v(const char* format, std::va_list args);

}  // namespace hub::core
