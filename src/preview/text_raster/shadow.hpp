#pragma once
// The painters' drop shadow: the coverage of what was drawn, moved by the
// shadow's offset in the painters' y-up space (a positive y moves it up the
// image), blurred with the effect painter's box Gaussian at σ = blur ÷ 2,
// and composited in the shadow colour under the drawing.

#include <cstdint>

#include "preview/text_raster/transformed/alpha_effects.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::text_raster {

// `target` and `drawn` are premultiplied BGRA bitmaps of width × height;
// the shadow of `drawn`'s alpha is composited onto `target`. Every drawn
// pixel lies inside `drawn_box`.
void paint_drop_shadow(std::uint8_t* target, const std::uint8_t* drawn, std::uint32_t width, std::uint32_t height,
                       const transformed::PlaneBox& drawn_box, const TextShadowSpec& shadow);

}  // namespace tavik::preview::text_raster
