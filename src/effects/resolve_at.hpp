#pragma once
// An effect's parameters and a clip's colour grade as plain numbers at one
// clip-local time (f64 seconds), sampled through animation_resolve.hpp so
// that preview and render agree. Kept apart from the samplers so that their
// users need none of the effect and grade records.

#include "types/spatial/color_ops.hpp"
#include "types/video_effect.hpp"

namespace tavik::effects {

// A copy of `effect.params` with the animated parameters of its kind set to
// their values at `seconds`: GaussianBlur radius, Sharpen amount, Wave
// amplitude and frequency, Level's five master values, CameraBlur
// blur_percentage, and Mosaic's block counts (rounded, held within 1 to
// 1920). Other names and other kinds' entries are ignored.
types::VideoEffectParams resolve_effect_params(const types::VideoEffect& effect, double seconds);

// A copy of `grade` in which every present animated value is static at
// `seconds` (an empty key list takes the value's neutral default) and every
// mask is materialised on the 300300-tick grid.
types::ColorOps resolve_color_ops_at(const types::ColorOps& grade, double seconds);

// `seconds` on the 300300-tick grid, halves away from zero, reduced; NaN is
// 0 and times beyond the 64-bit tick range saturate.
types::Time mask_time(double seconds);

// A keyframed block count as a whole number of blocks within 1 to 1920; NaN
// gives 1.
std::uint32_t mosaic_block_count(double value);

}  // namespace tavik::effects
