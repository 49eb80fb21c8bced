#pragma once
// The engine draws premultiplied BGRA; bakes, caption crops and title
// rasters want straight RGBA. Lives here so that the HTML engine's title
// pages convert the same way the compiler's bakes do.

#include <cstdint>
#include <span>

namespace tavik::mlt_engine::compiler::html_graphics {

// Premultiplied BGRA to straight RGBA over min(source, destination) / 4
// pixels; a pixel of alpha 0 becomes four zeros.
void write_straight_rgba(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);

}  // namespace tavik::mlt_engine::compiler::html_graphics
