/*
 * Turns cloud paths into local paths under the sync root and converts between UTF-8 and UTF-16.
 * Each component is checked by is_safe_name, or by the same rules inline in CloudPathMapper, which
 * decodes and checks in one pass. Any refused component, or a result longer than kMaxPathUnits,
 * yields no path. Case-insensitive comparison folds only ASCII letters.
 */
#include "hub/drive/local_path.h"

#include "hub/core/text.h"

#include <array>

namespace hub::drive {

namespace {

bool equals_nocase(std::u16string_view a, std::u16string_view b) { return equals_ascii_nocase16(a, b); }

bool is_device_name(std::u16string_view name) {
    // The part before the first dot, without trailing spaces, is what Windows compares.
    std::size_t base = 0;
    while (base < name.size() && name[base] != u'.') ++base;
    while (base > 0 && name[base - 1] == u' ') --base;
    // Only bases of 3, 4, 6 or 7 units can be device names. Example: "con .txt" has "con " before
    // the dot, which is trimmed to "con" and matches CON; "COM1.log" has the base "COM1" and is
    // checked below.
    if (base != 3 && base != 4 && base != 6 && base != 7) return false;
    const std::u16string_view b = name.substr(0, base);
    if (base == 3) return equals_nocase(b, u"CON") || equals_nocase(b, u"PRN") || equals_nocase(b, u"AUX") || equals_nocase(b, u"NUL");
    if (base == 6) return equals_nocase(b, u"CONIN$");
    if (base == 7) return equals_nocase(b, u"CONOUT$");
    if (!equals_nocase(b.substr(0, 3), u"COM") && !equals_nocase(b.substr(0, 3), u"LPT")) return false;
    const char16_t n = b[3];
    // The fourth unit of a COM or LPT base must be a digit 0-9 or a superscript one, two or three.
    return (n >= u'0' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}

void append_utf16(std::u16string& out, char32_t cp) {
    // Code points from 0x10000 become a surrogate pair. For U+1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

bool equals_ascii_nocase16(std::u16string_view a, std::u16string_view b) {
    // Only a-z are folded, so non-ASCII letters must match exactly.
    const auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool is_safe_name(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (const char16_t c : name) {
        if (c < 0x20) return false;
        switch (c) {
            case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
                return false;
            default:
                break;
        }
    }
    if (name.back() == u'.' || name.back() == u' ') return false;
    return !is_device_name(name);
}

std::optional<std::u16string> local_path_under(std::u16string_view root, std::u16string_view cloud_path) {
    std::size_t start = 0;
    while (start < cloud_path.size() && cloud_path[start] == u'/') ++start;
    // All leading slashes go but only one trailing slash does, so "a//" and "a//b" leave an empty
    // name that is refused by the checks below.
    std::u16string_view rest = cloud_path.substr(start);
    if (!rest.empty() && rest.back() == u'/') rest.remove_suffix(1);
    // An oversized root is refused before any name is added, and an empty remainder maps to the
    // root itself.
    if (root.size() > kMaxPathUnits) return std::nullopt;
    std::u16string path(root);
    if (rest.empty()) return path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find(u'/');
        const std::u16string_view name = rest.substr(0, slash);
        if (!is_safe_name(name)) return std::nullopt;
        path.push_back(u'\\');
        path.append(name);
        if (path.size() > kMaxPathUnits) return std::nullopt;  // a cut path would name another file
        if (slash == std::u16string_view::npos) break;
        rest.remove_prefix(slash + 1);
        if (rest.empty()) return std::nullopt;  // "a//" after trimming one slash: an empty name
    }
    return path;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // An n-byte UTF-8 sequence yields at most n UTF-16 units, so reserving the byte count is
    // enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = hub::core::decode_utf8_char(text.substr(i), cp);
        // decode_utf8_char returns 0 for bytes it cannot decode, and that refuses the whole text.
        if (length == 0) return std::nullopt;
        append_utf16(out, cp);
        i += length;
    }
    return out;
}

CloudPathMapper::CloudPathMapper(std::u16string root) : root_(std::move(root)) {}

std::optional<std::u16string> CloudPathMapper::local_path(std::string_view path) const {
    // One pass: each character is checked and decoded straight into the result; what can only be
    // judged of a whole name (empty, dots, a trailing dot or space, a device name) when it ends.
    static constexpr auto kForbidden = [] {
        // '/' is left out of the table because it separates names. Bytes from 0x80 up go through
        // the UTF-8 decoder instead of the table.
        std::array<bool, 128> t{};
        for (int c = 0; c < 0x20; ++c) t[c] = true;
        for (const char c : {'<', '>', ':', '"', '\\', '|', '?', '*'}) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    const auto name_ok = [](std::u16string_view name) {
        return !name.empty() && name != u"." && name != u".." && name.back() != u'.' && name.back() != u' ' &&
               !is_device_name(name);
    };
    std::size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = path.size();
    // As in local_path_under, all leading slashes are dropped but only one trailing slash.
    if (end > i && path[end - 1] == '/') --end;
    if (root_.size() > kMaxPathUnits) return std::nullopt;
    std::u16string out;
    out.reserve(root_.size() + (end - i) + 1);
    out = root_;
    if (i == end) return out;
    out.push_back(u'\\');
    // name_start marks where the current component begins in out, so name_ok can judge it whole at
    // each '/' and at the end; "a//" thus ends in an empty name and is refused.
    std::size_t name_start = out.size();
    while (i < end) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c == '/') {
            if (!name_ok(std::u16string_view(out).substr(name_start))) return std::nullopt;
            out.push_back(u'\\');
            name_start = out.size();
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (kForbidden[c]) return std::nullopt;
            out.push_back(c);
            ++i;
        } else {
            char32_t cp = 0;
            const std::size_t length = hub::core::decode_utf8_char(path.substr(i), cp);
            if (length == 0) return std::nullopt;
            append_utf16(out, cp);
            i += length;
        }
        if (out.size() > kMaxPathUnits) return std::nullopt;  // a cut path would name another file
    }
    if (!name_ok(std::u16string_view(out).substr(name_start))) return std::nullopt;
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate must be followed by a low one: D83D DE00 combines to 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600. A lone low surrogate is refused.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        hub::core::append_utf8(out, cp);
    }
    return out;
}

}  // namespace hub::drive
