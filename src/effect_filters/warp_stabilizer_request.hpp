#pragma once
// The identity of the stabiliser analysis a clip's Dozu Zivedideru effect
// needs: the clip, its media and the effect, with every float as its bit
// pattern so that equal requests compare and hash equal.

#include <cstdint>
#include <string_view>

#include "effect_filters/clip_filter_context.hpp"
#include "effect_filters/compile_error.hpp"
#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler {

// The analysis algorithm the request names; a new algorithm is a new key.
inline constexpr std::uint32_t kWarpStabilizerAlgorithmVersion = 3;

// Method and smoothness pass validate_warp_parameters under `context`, and the
// source must be shown at the sequence's display size; both failures are
// InvalidWarpStabilizer.
CompileResult<warp_stabilizer::WarpStabilizerAnalysisRequest> warp_stabilizer_request(
    const utils::Uuid& clip_id, const utils::Uuid& effect_id, std::uint32_t method, double smoothness,
    std::uint32_t effect_start, std::uint32_t effect_duration, const ClipMediaBlock& clip, std::string_view context);

}  // namespace tavik::mlt_engine::compiler
