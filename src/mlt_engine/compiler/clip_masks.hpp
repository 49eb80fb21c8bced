#pragma once
// Clip masks as the compositor draws them: each editor mask becomes, per
// sampled clip frame, one rectangle, ellipse or polygon with its opacity,
// feather, expansion, blend mode and inversion. Serves both the clip's own
// masks (inside its transform) and the masks that limit its colour grade.
//
//   auto frames = compile_masks(clip.masks, {30, 1, clip_frames}, clip_id_text);

#include <span>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/transform.hpp"
#include "types/mask.hpp"

namespace tavik::mlt_engine::compiler {

// Samples taken along each Bezier segment of a free-form outline.
inline constexpr int kMaskSamplesPerSegment = 16;

// Only frame 0 unless some mask has path keyframes, then every clip frame.
// Frames whose masks yield no shape are left out; no masks give an empty
// list. Failures are Unsupported "video clip mask geometry" or "video clip
// mask parameters" with `context` (the clip id).
CompileResult<std::vector<mlt::timeline::VideoMaskFrameSpec>> compile_masks(std::span<const types::Mask> masks,
                                                                             ScalarTiming timing,
                                                                             std::string_view context);

}  // namespace tavik::mlt_engine::compiler
