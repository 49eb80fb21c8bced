#include "mlt_engine/export/validation.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tavik::mlt_engine::export_::validation {
namespace {

using types::export_::VideoCodec;

Result<void> refuse(const char* message) { return std::unexpected(error_kind::InvalidExportSettings{message}); }

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

Result<void> validate_supported_settings(const types::export_::ExportSettings& settings) {
    if (settings.scaling.use_preview_resolution) {
        return refuse("preview-resolution export has no explicit scale in the project model");
    }
    const auto& color = settings.color;
    const bool exr = settings.video_codec == VideoCodec::Exr;
    if (color.color_space) {
        const std::string_view space = color.color_space->text();
        const bool supported = exr ? one_of(space, {"linear-rec709", "aces2065-1", "acescg"})
                                   : one_of(space, {"srgb", "rec709", "display-p3"});
        if (!supported) return refuse("the requested output color space is not implemented by the MLT graph");
    }
    if (exr && color.lut_path) return refuse("an output LUT cannot be applied to a scene-linear EXR export");
    if (color.range == types::ColorRange::Unknown) return refuse("the requested output color range is unknown");
    if (color.view_transform) return refuse("OCIO view transforms are not yet implemented");
    return validate_bit_depth(settings.video_codec, color.bit_depth);
}

Result<void> validate_bit_depth(VideoCodec codec, std::optional<std::uint8_t> bit_depth) {
    if (!bit_depth) return {};
    bool supported = false;
    switch (codec) {
        case VideoCodec::H264: supported = *bit_depth == 8; break;
        case VideoCodec::H265: supported = *bit_depth == 8 || *bit_depth == 10; break;
        case VideoCodec::ProRes: supported = *bit_depth == 10; break;
        case VideoCodec::DnxHR: supported = *bit_depth == 8 || *bit_depth == 10; break;
        case VideoCodec::Exr: supported = *bit_depth == 16; break;
    }
    if (!supported) return refuse("the selected codec does not support the requested output bit depth");
    return {};
}

}  // namespace tavik::mlt_engine::export_::validation
