#pragma once
// The video effect lane rules: the five clip-control kinds (brightness and
// contrast, colour balance, hue and saturation, crop, the basic grade) are
// folded into the clip's own colour grade or transform instead of standing
// in its effect list, and neither they nor auto-reframing may be stored as
// effects.

#include <expected>

#include "base/error.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::state::editor {

// Refuses the kinds that never live in an effect list.
std::expected<void, TavikError> reject_params_that_cannot_live_in_effect_lane(const types::VideoEffectParams& params);

// Folds a colour clip-control effect into the grade; false (the grade
// untouched) for every other kind.
bool absorb_color_effect(const types::VideoEffectParams& params, types::ColorOps& color_ops);

// Folds a crop effect into the transform; false (untouched) for every other
// kind. A keyframed crop is kept, the effect still consumed.
bool absorb_spatial_effect(const types::VideoEffectParams& params, types::SpatialOps& spatial);

}  // namespace tavik::state::editor
