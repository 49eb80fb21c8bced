#pragma once
// The size a media source is shown at: its stored pixels widened by their
// pixel aspect, kept inside the render contract's 32-bit sizes.

#include <cstdint>
#include <expected>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "utils/media_geometry.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler {

// InvalidParameter "source pixel aspect ratio" for an aspect that is not a
// finite number above 0, "source display geometry" when the size is empty
// or does not stay finite; context "clip {clip id}, media {file name}".
std::expected<utils::media_geometry::Dimensions, MltCompileError> compile_source_display_dimensions(
    std::uint32_t width, std::uint32_t height, const utils::Uuid& clip_id, std::string_view media_file_name,
    double pixel_aspect);

}  // namespace tavik::mlt_engine::compiler
