#pragma once
// A line's \fad/\fade transparency at the projected instant, put onto every
// colour a caption clip draws with.
//
//   std::string c = "#FF8800";
//   fade_color(c, 128);   // c == "#FF88007F"

#include <cstdint>
#include <string>

namespace tavik::types::clip {
struct CaptionClip;
}

namespace tavik::types::caption::projection_fade {

// Combines `alpha` (0 visible, 255 transparent) with the colour's own
// transparency, rounded to nearest. Only "#RRGGBB" and "#RRGGBBAA" take
// part; other text is left as it is. The colour digits keep their case.
void fade_color(std::string& color, std::uint32_t alpha);

// Every colour of the clip, its runs and its decorations; nothing for an
// alpha of 0 or below.
void apply_ass_fade(clip::CaptionClip& clip, std::int32_t alpha);

}  // namespace tavik::types::caption::projection_fade
