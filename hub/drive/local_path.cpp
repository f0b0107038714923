#include "hub/drive/local_path.h"

namespace hub::drive {

namespace {

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool equals_nocase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool is_device_name(std::u16string_view name) {
    // The part before the first dot, without trailing spaces, is what Windows compares.
    std::u16string_view base = name.substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (equals_nocase(base, device)) return true;
    }
    if (base.size() == 4 && (equals_nocase(base.substr(0, 3), u"COM") || equals_nocase(base.substr(0, 3), u"LPT"))) {
        const char16_t n = base[3];
        return (n >= u'0' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
    }
    return false;
}

}  // namespace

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
    std::u16string_view rest = cloud_path.substr(start);
    if (!rest.empty() && rest.back() == u'/') rest.remove_suffix(1);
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
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t n = 0;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c < 0xE0) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            n = 3;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + n >= text.size()) return std::nullopt;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n + 1;
    }
    return out;
}

CloudPathMapper::CloudPathMapper(std::u16string root) : root_(std::move(root)) {}

std::optional<std::u16string> CloudPathMapper::local_path(std::string_view cloud_path) const {
    const std::optional<std::u16string> wide = utf8_to_utf16(cloud_path);
    if (!wide) return std::nullopt;
    return local_path_under(root_, *wide);
}

}  // namespace hub::drive
