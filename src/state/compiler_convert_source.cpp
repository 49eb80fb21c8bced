#include "state/compiler_convert_source.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tavik::state::compiler_convert_source {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// The extension after the last dot of the path's final component; empty
// when that component has no dot (or only a leading one, as ".png").
std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

constexpr std::array<std::string_view, 9> kImageCodecs = {"png",  "gif",  "bmp",  "exr",  "jpeg",
                                                          "tiff", "webp", "heic", "mjpeg"};
constexpr std::array<std::string_view, 10> kStillExtensions = {
    "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "exr"};

}  // namespace

bool is_image_codec(std::string_view codec_name) {
    const std::string lower = ascii_lower(codec_name);
    return std::find(kImageCodecs.begin(), kImageCodecs.end(), lower) != kImageCodecs.end();
}

bool is_still_image(const types::MediaItem& media) {
    const types::MediaInfo& info = media.media_info;
    if (info.width == 0 || info.height == 0 || info.has_audio) return false;
    // Written so that a NaN duration fails the test.
    if (!(info.duration <= 0.1)) return false;
    const std::string extension = ascii_lower(extension_of(media.file_path));
    if (std::find(kStillExtensions.begin(), kStillExtensions.end(), extension) != kStillExtensions.end()) {
        return true;
    }
    return !info.codec_video.empty() && is_image_codec(info.codec_video);
}

}  // namespace tavik::state::compiler_convert_source
