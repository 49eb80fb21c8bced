#include "preview/text_raster/shadow.hpp"

namespace tavik::preview::text_raster {

void paint_drop_shadow(std::uint8_t* target, const std::uint8_t* drawn, std::uint32_t width, std::uint32_t height,
                       const transformed::PlaneBox& drawn_box, const TextShadowSpec& shadow) {
    const std::size_t bytes = std::size_t(width) * height * 4;
    // The plane's rows grow downwards; these painters' offsets point up.
    transformed::cast_shadow_onto({target, bytes}, {drawn, bytes}, width, height, drawn_box, shadow.offset_x,
                                  -shadow.offset_y, shadow.blur, shadow.color);
}

}  // namespace tavik::preview::text_raster
