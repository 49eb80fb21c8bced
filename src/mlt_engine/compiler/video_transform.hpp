#pragma once
// A visual clip's placement for the compositor: its SpatialOps become eleven
// scalar channels (translate, scale, rotation, anchor and, when animated,
// crop), sampled once per clip frame when anything is keyframed and thinned
// to the frames where the motion leaves a straight line; with the clip's
// masks and blend mode they form the clip's VideoTransformSpec. A clip that
// needs no compositing gets none.
//
//   TransformContext ctx{.source_width = 1920, .source_height = 1080, …};
//   auto transform = compile_video_transform(clip.spatial, clip.blend_mode, clip.masks, id_text, ctx);

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/transform.hpp"
#include "types/animation.hpp"
#include "types/clip/blend.hpp"
#include "types/mask.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::mlt_engine::compiler {

// Built by the caller, read only.
struct TransformContext {
    // Displayed size of the source (after its orientation); both non-zero
    // for a transform to exist.
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    // Stored pixel size of the media: the divisor of pixel crop values (below
    // 2 counts as 1).
    std::uint32_t crop_reference_width = 0;
    std::uint32_t crop_reference_height = 0;
    // Divisor of pixel position, scale and anchor values; both non-zero.
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    // Clip length in frames: the number of samples when something moves.
    std::uint32_t duration_frames = 0;
    // Made even for the identity transform (proxies, live graphics, sources
    // whose display size differs from the sequence's, the offline slate).
    bool force = false;
};

// None when the transform is the identity, the blend is normal, there are
// no masks and `force` is off.
CompileResult<std::optional<mlt::timeline::VideoTransformSpec>> compile_video_transform(
    const types::SpatialOps& spatial, types::clip::BlendMode blend_mode, std::span<const types::Mask> masks,
    std::string_view clip_id, const TransformContext& context);

// Compiles one channel as a scalar control under `name` and the inclusive
// `bounds` and keeps only the error.
CompileResult<void> validate_transform_channel(const types::AnimatableValue<double>& channel, std::string_view name,
                                               std::string_view clip_id, ScalarRange bounds, ScalarTiming timing);

// Translate, rotation and crop origin near 0, scale and crop size near 1;
// the anchor is not looked at (it moves nothing on its own).
bool transform_point_is_identity(const mlt::timeline::VideoTransformValues& point);

}  // namespace tavik::mlt_engine::compiler
