#pragma once
// The compositor's blend kernel for each clip blend mode. Modes the
// compositor has no kernel of its own for borrow the nearest one: Dissolve
// and LighterColor composite normally, DarkerColor uses Darken's.

#include <cstdint>

#include "types/clip/blend.hpp"

namespace tavik::mlt_engine::compiler {

// 0 (normal) to 22.
std::uint8_t compile_blend_mode(types::clip::BlendMode mode);

}  // namespace tavik::mlt_engine::compiler
