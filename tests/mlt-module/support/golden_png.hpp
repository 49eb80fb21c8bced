// Comparison with a committed golden picture under tests/data/mlt-module/.
#pragma once

#include "mlt-module/support/mlt_env.hpp"

#include <string>

namespace tavik::module::test {

// The PNG's pixels as rgba (decoded by ffmpeg); empty when it cannot be read.
RgbaImage read_png_rgba(const std::string& path);

// Empty when `image` equals the golden `name`.png byte for byte, else a
// description of the difference. A missing golden is written from `image`
// (and reported), so a new effect's first run creates it for review.
std::string golden_difference(const RgbaImage& image, const std::string& name);

} // namespace tavik::module::test
