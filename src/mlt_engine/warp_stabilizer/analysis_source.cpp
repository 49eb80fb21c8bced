#include "mlt_engine/warp_stabilizer/analysis_source.hpp"

#include <bit>
#include <string>

namespace tavik::mlt_engine::warp_stabilizer {

std::expected<mlt::WarpStabilizerAnalysisSource, mlt::MltError> analysis_source(
    const WarpStabilizerAnalysisRequest& request) {
    if (request.algorithm_version != 3) {
        return std::unexpected(mlt::warp_input_error("analysis algorithm version " +
                                                     std::to_string(request.algorithm_version) + " is unsupported"));
    }
    auto method = mlt::warp_method_from_code(request.method);
    if (!method) return std::unexpected(std::move(method.error()));
    mlt::WarpStabilizerAnalysisSource source;
    source.source_path = request.source_path;
    if (!request.playback_points.empty()) {
        auto& points = source.playback_points.emplace();
        for (const auto& p : request.playback_points) {
            points.push_back({p.frame, p.value, p.interpolation});
        }
    }
    source.source_frame_offset = std::bit_cast<double>(request.source_frame_offset_bits);
    source.playback_rate = std::bit_cast<double>(request.playback_rate_bits);
    source.smoothness = std::bit_cast<double>(request.smoothness_bits);
    source.method = *method;
    source.source_width = request.source_width;
    source.source_height = request.source_height;
    source.sequence_width = request.sequence_width;
    source.sequence_height = request.sequence_height;
    source.fps_num = request.fps_num;
    source.fps_den = request.fps_den;
    source.source_in = request.source_in;
    source.clip_duration = request.clip_duration;
    source.effect_start = request.effect_start;
    source.effect_duration = request.effect_duration;
    source.display_rotation_degrees = static_cast<std::int16_t>(request.display_rotation_degrees);
    source.display_flip_horizontal = request.display_flip_horizontal;
    return source;
}

}  // namespace tavik::mlt_engine::warp_stabilizer
