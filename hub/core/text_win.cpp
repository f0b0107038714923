/*
 * Converts between UTF-8 and UTF-16 with MultiByteToWideChar and WideCharToMultiByte, calling each
 * twice: first to size the output, then to fill it. The capacity overloads convert the whole text
 * and then cut it with wide_prefix_length or utf8_prefix_length. copy_wide_bounded fills fixed
 * arrays with the same surrogate-aware cut.
 */
#include "hub/core/text_win.h"

#include <climits>
#include <cstring>

#include "hub/core/text.h"

namespace hub::core {

namespace {

// MultiByteToWideChar over the whole text, or an empty result when the code page refuses it.
bool convert_multibyte(UINT code_page, DWORD flags, std::string_view text, std::wstring& out) {
    // The Win32 calls take an int length, so longer text is refused rather than cut short.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
    // Zero means the code page rejected the bytes; with MB_ERR_INVALID_CHARS that includes any
    // invalid UTF-8 sequence.
    if (units < 1) return false;
    out.resize(static_cast<std::size_t>(units));
    const int written = MultiByteToWideChar(code_page, flags, text.data(), length, out.data(), units);
    if (written < 1) return false;
    out.resize(static_cast<std::size_t>(written));
    return true;
}

}  // namespace

std::wstring utf8_to_wide(std::string_view text) {
    std::wstring out;
    if (text.empty()) return out;
    if (!convert_multibyte(CP_UTF8, MB_ERR_INVALID_CHARS, text, out) &&
        !convert_multibyte(CP_ACP, 0, text, out)) {
        out.clear();
    }
    return out;
}

std::wstring utf8_to_wide(std::string_view text, std::size_t capacity_units) {
    if (capacity_units == 0) return {};
    std::wstring out = utf8_to_wide(text);
    // capacity_units - 1 leaves room for the terminator; example: capacity 3 on a character
    // followed by a surrogate pair keeps only the first unit.
    out.resize(wide_prefix_length(out, capacity_units - 1));
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return out;
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes < 1) return out;
    out.resize(static_cast<std::size_t>(bytes));
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string wide_to_utf8(std::wstring_view text, std::size_t capacity_bytes) {
    if (capacity_bytes == 0) return {};
    std::string out = wide_to_utf8(text);
    out.resize(utf8_prefix_length(out, capacity_bytes - 1));
    return out;
}

bool has_unpaired_surrogate(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one straight after it; the pair is stepped over
            // together so its low half is not taken for a lone one.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> wide_to_utf8_exact(std::wstring_view text) {
    if (has_unpaired_surrogate(text)) return std::nullopt;
    return wide_to_utf8(text);
}

std::size_t wide_prefix_length(std::wstring_view text, std::size_t max_units) {
    if (text.size() <= max_units) return text.size();
    if (max_units > 0) {
        const wchar_t last = text[max_units - 1];
        const wchar_t next = text[max_units];
        // Cutting after the high half would leave it unpaired, so the cut moves one unit earlier;
        // example: max_units 2 on L'a' plus a pair gives 1.
        if (last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) return max_units - 1;
    }
    return max_units;
}

std::size_t copy_wide_bounded(std::span<wchar_t> dest, std::wstring_view text) {
    if (dest.empty()) return 0;
    const std::size_t n = wide_prefix_length(text, dest.size() - 1);
    if (n) std::memcpy(dest.data(), text.data(), n * sizeof(wchar_t));
    dest[n] = L'\0';
    return n;
}

}  // namespace hub::core
