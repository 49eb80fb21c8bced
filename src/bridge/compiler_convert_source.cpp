#include "bridge/compiler_convert_source.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <string>

#include "bridge/compiler_time.hpp"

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

double media_length_secs(const types::MediaItem& media) {
    if (is_still_image(media)) return kStillImageSeconds;
    const double d = media.media_info.duration;
    return std::isnan(d) || d < 0 ? 0 : d;
}

ClampedSourceBounds clamped_media_source_bounds(const types::clip::Clip& clip, const types::MediaItem& media) {
    const double length = media_length_secs(media);
    if (length == 0) return {clip.source_in, clip.source_out, clip.timeline_out};
    const double in = std::clamp(clip.source_in.to_seconds(), 0.0, length);
    const double out = std::min(std::max(clip.source_out.to_seconds(), in), length);
    const double cut = std::max(clip.source_out.to_seconds() - out, 0.0);
    types::Time timeline_out = clip.timeline_out;
    const auto* fixed = std::get_if<types::Static<double>>(&clip.speed);
    if (fixed && fixed->value > 0 && cut > 0) {
        timeline_out = clip.timeline_out - compiler_time::from_secs(cut / fixed->value);
        timeline_out = compiler_time::exact_max(timeline_out, clip.timeline_in);
    }
    return {compiler_time::from_secs(in), compiler_time::from_secs(out), timeline_out};
}

}  // namespace tavik::state::compiler_convert_source
