#pragma once
// Line ranges of one paragraph under the caption wrap styles: 1 greedy
// end-of-line breaking, 0 and 3 greedy then balanced, 2 no automatic
// breaking. Offsets are UTF-16 units within the paragraph.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::preview::text_raster {

class Typesetter;

using LineRange = std::pair<std::uint32_t, std::uint32_t>;  // start, length

std::vector<LineRange> line_ranges(const Typesetter& typesetter, std::string_view paragraph,
                                   std::uint32_t utf16_length, bool wrap, std::uint8_t wrap_style,
                                   double max_width);

// The offsets just after each character a balanced break may follow (white
// space, some punctuation, dashes, ideographs and syllables), ascending.
std::vector<std::uint32_t> break_candidates(std::string_view paragraph);

// Whether a code point is Unicode White_Space.
bool is_white_space(char32_t c);

}  // namespace tavik::preview::text_raster
