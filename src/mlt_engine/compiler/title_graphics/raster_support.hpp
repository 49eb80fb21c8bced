#pragma once
// The error the title and caption drawing paths report when a layer cannot
// be painted.

#include <string>
#include <utility>

#include "effect_filters/compile_error.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

inline MltCompileError text_raster(std::string context, std::string reason) {
    return compile_error_kind::TextRaster{std::move(context), std::move(reason)};
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
