#pragma once
// Film texture: the Grain and Glow effects. Their values are plain numbers,
// never animated, and an amount of 0 still makes a filter.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/video_effect.hpp"

namespace tavik::mlt_engine::compiler::film_texture {

// The film grain or glow filter for a Grain or Glow effect; any animation
// channel, a value out of range or another kind is Unsupported.
CompileResult<mlt::timeline::VideoFilterSpec> compile(const types::VideoEffect& effect, std::string_view context);

}  // namespace tavik::mlt_engine::compiler::film_texture
