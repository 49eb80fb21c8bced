#include "effect_filters/warp_stabilizer_request.hpp"

#include <string>

#include "effect_filters/scalar_validation.hpp"
#include "types/stored_picture.hpp"

namespace tavik::mlt_engine::compiler {

namespace ws = warp_stabilizer;
using ws::canonical_f64_bits;

namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

CompileResult<ws::WarpStabilizerAnalysisRequest> warp_stabilizer_request(
    const utils::Uuid& clip_id, const utils::Uuid& effect_id, std::uint32_t method, double smoothness,
    std::uint32_t effect_start, std::uint32_t effect_duration, const ClipMediaBlock& clip, std::string_view context) {
    if (auto checked = validate_warp_parameters(method, context, smoothness); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // The correction table is measured in source pixels and applied in
    // sequence pixels: the two sizes must agree.
    if (clip.source_display_width != clip.sequence_display_width ||
        clip.source_display_height != clip.sequence_display_height) {
        return std::unexpected(MltCompileError(compile_error_kind::InvalidWarpStabilizer{
            std::string(context),
            "source display dimensions " + size_text(clip.source_display_width, clip.source_display_height) +
                " must match sequence display dimensions " +
                size_text(clip.sequence_display_width, clip.sequence_display_height),
        }));
    }
    if (clip.media == nullptr) return unsupported<ws::WarpStabilizerAnalysisRequest>("WarpStabilizer on a non-media source", context);
    const types::MediaItem& media = *clip.media;
    ws::WarpStabilizerAnalysisRequest request;
    request.algorithm_version = kWarpStabilizerAlgorithmVersion;
    request.sequence_id = clip.sequence_id;
    request.clip_id = clip_id;
    request.effect_id = effect_id;
    request.media_id = media.id;
    request.source_path = media.file_path;
    // The analysis graph turns the stored frame itself, as every oriented
    // source does.
    const auto stored = types::stored_picture_size(media);
    request.source_width = stored.width;
    request.source_height = stored.height;
    request.source_fps_bits = canonical_f64_bits(media.media_info.fps);
    request.source_duration_bits = canonical_f64_bits(media.media_info.duration);
    // The stored rotation is signed; the key keeps its 16 bits as they are.
    request.display_rotation_degrees = static_cast<std::uint16_t>(media.display_rotation_degrees);
    request.display_flip_horizontal = media.display_flip_horizontal;
    request.sequence_width = clip.sequence_display_width;
    request.sequence_height = clip.sequence_display_height;
    request.fps_num = clip.fps_num;
    request.fps_den = clip.fps_den;
    request.source_in = clip.source_in;
    request.source_frame_offset_bits = canonical_f64_bits(clip.source_frame_offset);
    request.clip_duration = clip.clip_frames;
    request.playback_rate_bits = canonical_f64_bits(clip.playback_rate);
    if (clip.playback_points) {
        request.playback_points.reserve(clip.playback_points->size());
        for (const mlt::timeline::AutomationPoint& p : *clip.playback_points) {
            // Stored as +0 so that a ramp through -0 keys like one through 0.
            const double value = p.value == 0.0 ? 0.0 : p.value;
            request.playback_points.push_back({value, p.frame, p.interpolation});
        }
    }
    if (clip.freeze_frame) request.freeze_frame_bits = canonical_f64_bits(*clip.freeze_frame);
    request.effect_start = effect_start;
    request.effect_duration = effect_duration;
    request.method = method;
    request.smoothness_bits = canonical_f64_bits(smoothness);
    return request;
}

}  // namespace tavik::mlt_engine::compiler
