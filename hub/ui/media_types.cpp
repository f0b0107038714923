/*
 * Classifies a cloud file as a photo or a video. The MIME type decides first, through a
 * case-insensitive prefix test. When it does not match, the name's last extension is compared,
 * ignoring case, against two fixed lists. Names are not split into folders, and nothing here
 * touches the file itself.
 */
#include "hub/ui/media_types.h"

#include <algorithm>
#include <array>

#include "hub/core/text.h"

namespace hub::ui {
namespace {

constexpr std::array<std::string_view, 12> kImageExtensions = {
    ".jpg", ".jpeg", ".png", ".bmp", ".gif", ".webp", ".heic", ".heif", ".avif", ".tif", ".tiff", ".dng"};
constexpr std::array<std::string_view, 8> kVideoExtensions = {".mp4", ".mov", ".m4v", ".mkv",
                                                              ".avi", ".webm", ".wmv", ".3gp"};

// Only the text from the last dot counts: "IMG.JPG" gives ".JPG", which matches ".jpg", and
// "a.tar.gz" gives ".gz". A name with no dot yields an empty extension and is rejected before any
// comparison.
template <std::size_t N>
bool extension_in(std::string_view name, const std::array<std::string_view, N>& list) {
    const std::string_view ext = last_extension(name);
    if (ext.empty()) return false;
    return std::any_of(list.begin(), list.end(),
                       [ext](std::string_view known) { return core::equals_ascii_nocase(ext, known); });
}

// Tries every start position in turn, and gives false at once when the part is longer than the
// text.
bool contains_ascii_nocase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (core::equals_ascii_nocase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

}  // namespace

// "a.b.jpg" gives ".jpg", and "readme" gives an empty view. The result is a view into name, so it
// is only valid while name's storage lives.
std::string_view last_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

bool is_image(std::string_view mime_type, std::string_view name) {
    // "image/svg+xml" contains "svg", so it falls through to the extension test. ".svg" is not in
    // the list, so such a file is not a photo.
    if (core::starts_with_ascii_nocase(mime_type, "image/") && !contains_ascii_nocase(mime_type, "svg")) return true;
    return extension_in(name, kImageExtensions);
}

bool is_video(std::string_view mime_type, std::string_view name) {
    // MIME types are case-insensitive; "Video/MP4" from a server is still a video.
    if (core::starts_with_ascii_nocase(mime_type, "video/")) return true;
    return extension_in(name, kVideoExtensions);
}

}  // namespace hub::ui
