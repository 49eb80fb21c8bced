#pragma once
// A clip's static crop as whole-pixel margins of the picture actually
// decoded (the media's own file or a smaller proxy). An animated crop is
// the transform's; a full-frame crop needs nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/transform.hpp"
#include "types/animation.hpp"
#include "types/clip/media.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::mlt_engine::compiler {

// The crop of the clip's `spatial`, with the clip id as the context.
// `stored_*` is the media's own pixel size (what pixel values refer to),
// `source_*` the size of the picture decoded.
std::expected<std::optional<mlt::timeline::CropSpec>, MltCompileError> compile_crop(
    const types::clip::Clip& clip, std::uint32_t stored_width, std::uint32_t stored_height,
    std::uint32_t source_width, std::uint32_t source_height);

// Unsupported "clip crop without source dimensions" when a size is 0,
// "clip crop geometry" for a crop outside the picture, not finite, or
// narrower or lower than 8 pixels. The width is made even by moving the
// right edge one pixel in.
std::expected<std::optional<mlt::timeline::CropSpec>, MltCompileError> compile_static_crop(
    const std::optional<types::AnimatableValue<types::CropRect>>& crop, std::uint32_t stored_width,
    std::uint32_t stored_height, std::uint32_t source_width, std::uint32_t source_height,
    std::string_view context);

}  // namespace tavik::mlt_engine::compiler
