#pragma once
// The identity of one stabiliser analysis: everything about a clip, its
// media and its effect that changes the correction table. It keys the table
// of ready analyses, so equal requests must compare and hash equal; floats
// therefore travel as bit patterns, with negative zero stored as positive
// zero by whoever fills them in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

// One speed-ramp point of the analysed clip, compared by the value's bits.
struct WarpStabilizerPlaybackPoint {
    double value = 0.0;
    std::uint32_t frame = 0;
    std::uint8_t interpolation = 0;

    friend bool operator==(const WarpStabilizerPlaybackPoint& a, const WarpStabilizerPlaybackPoint& b);
};

struct WarpStabilizerAnalysisRequest {
    std::uint32_t algorithm_version = 0;
    utils::Uuid sequence_id;
    utils::Uuid clip_id;
    utils::Uuid effect_id;
    utils::Uuid media_id;
    std::string source_path;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint64_t source_fps_bits = 0;
    std::uint64_t source_duration_bits = 0;
    std::uint16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t source_in = 0;
    std::uint64_t source_frame_offset_bits = 0;
    std::uint32_t clip_duration = 0;
    std::uint64_t playback_rate_bits = 0;
    std::vector<WarpStabilizerPlaybackPoint> playback_points;
    std::optional<std::uint64_t> freeze_frame_bits;
    std::uint32_t effect_start = 0;
    std::uint32_t effect_duration = 0;
    std::uint32_t method = 0;
    std::uint64_t smoothness_bits = 0;

    friend bool operator==(const WarpStabilizerAnalysisRequest&, const WarpStabilizerAnalysisRequest&) = default;
};

// The 64-bit pattern of a float with negative zero made positive zero, the
// form every `_bits` field holds.
std::uint64_t canonical_f64_bits(double value);

// Every field in declaration order, so that equal requests hash equal.
std::size_t hash_value(const WarpStabilizerAnalysisRequest& request);

// "WarpStabilizerAnalysisRequest { algorithm_version: 3, … }", for the
// debug form of the pending-analysis compile error.
std::string to_debug_string(const WarpStabilizerAnalysisRequest& request);

}  // namespace tavik::mlt_engine::warp_stabilizer

template <>
struct std::hash<tavik::mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest> {
    std::size_t operator()(const tavik::mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& r) const noexcept {
        return tavik::mlt_engine::warp_stabilizer::hash_value(r);
    }
};
