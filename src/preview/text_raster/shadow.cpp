#include "preview/text_raster/shadow.hpp"

#include "preview/text_raster/transformed/alpha_effects.hpp"

namespace tavik::preview::text_raster {

void paint_drop_shadow(std::uint8_t* target, const std::uint8_t* drawn, std::uint32_t width, std::uint32_t height,
                       const TextShadowSpec& shadow) {
    const std::size_t bytes = std::size_t(width) * height * 4;
    const transformed::Plane coverage = transformed::alpha_from_bgra({drawn, bytes});
    // The plane's rows grow downwards; these painters' offsets point up.
    const transformed::Plane cast =
        transformed::cast_shadow(coverage, width, height, shadow.offset_x, -shadow.offset_y, shadow.blur);
    transformed::composite_color_bgra({target, bytes}, cast, shadow.color);
}

}  // namespace tavik::preview::text_raster
