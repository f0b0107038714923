// Whether a cloud file is a photo or a video, from its MIME type or, when the service sent
// none (or a generic one), from the extension of its name.
#pragma once

#include <string_view>

namespace hub::ui {

// "image/..." other than SVG, or a photo extension (.jpg .jpeg .png .bmp .gif .webp .heic .heif
// .avif .tif .tiff .dng); letter case does not matter.
[[nodiscard]] bool is_image(std::string_view mime_type, std::string_view name);
// "video/...", or a video extension (.mp4 .mov .m4v .mkv .avi .webm .wmv .3gp).
[[nodiscard]] bool is_video(std::string_view mime_type, std::string_view name);

// The name's last extension, from the last "." (with it); empty when there is none.
[[nodiscard]] std::string_view last_extension(std::string_view name);

}  // namespace hub::ui
