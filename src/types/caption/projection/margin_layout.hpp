#pragma once
// Where a caption line stands when its text does not place it: the anchor
// from its alignment and margins, the cue's own margins before its style's.
// A cue's vertical margin always counts up from the bottom edge.

#include "types/caption/alignment.hpp"
#include "types/clip/text.hpp"

namespace tavik::types::caption {
struct CaptionCue;
struct CaptionStyle;
}  // namespace tavik::types::caption

namespace tavik::types::caption::projection::margin_layout {

struct MarginLayout {
    double x = 50;  // percent of the frame width, 0 at the left edge
    double y = 85;  // percent of the frame height, 0 at the top edge
    clip::TextAlign text_align = clip::TextAlign::Center;
    friend bool operator==(const MarginLayout&, const MarginLayout&) = default;
};

// The alignment's own anchor, line alignment and vertical anchor (1 bottom,
// 0.5 middle, 0 top), before any margin.
MarginLayout default_layout(AssAlignment alignment);
float vertical_anchor(AssAlignment alignment);

// The cue margin (exact one when within 0.5 of the whole one): its
// horizontal and vertical values in the cue's units.
double cue_left_margin(const CaptionCue& cue);
double cue_vertical_margin(const CaptionCue& cue);

// Script pixels become percent over the play resolution's axis; percent
// stays as it is.
inline double margin_percent(double margin, bool in_script_pixels, double play_res_axis) {
    return in_script_pixels ? margin / play_res_axis * 100.0 : margin;
}

// `style` is the chosen stored style (not the render style), or null.
MarginLayout layout_for(AssAlignment alignment, const CaptionCue& cue, const CaptionStyle* style,
                        bool cue_margins_in_script_pixels, bool style_margins_in_script_pixels,
                        double play_res_x, double play_res_y);

}  // namespace tavik::types::caption::projection::margin_layout
