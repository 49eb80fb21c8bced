#pragma once
// Readable failure messages for the caption parser's working style.

#include <ostream>

#include "types/caption/inline/style/run_style.hpp"

namespace tavik::types::caption::inline_tags::style {

inline void PrintTo(const RunStyle& s, std::ostream* os) {
    *os << "{" << s.font_family << " " << s.font_size << " " << s.primary_color << "/" << s.secondary_color
        << "/" << s.outline_color << "/" << s.back_color << " b" << s.bold << " i" << s.italic << " u"
        << s.underline << " s" << s.strikeout << " sp" << s.letter_spacing << " sc" << s.scale_x << ","
        << s.scale_y << " r" << s.angle << "," << s.rotation_x << "," << s.rotation_y << " sh" << s.shear_x
        << "," << s.shear_y << " o" << s.outline_width_x << "," << s.outline_width_y << " bl" << s.blur_radius
        << " be" << int{s.edge_blur_passes} << " d" << s.shadow_offset_x << "," << s.shadow_offset_y << " ex"
        << s.scale_x_explicit << s.scale_y_explicit << s.angle_explicit << s.rotation_x_explicit
        << s.rotation_y_explicit << s.shear_x_explicit << s.shear_y_explicit << "}";
}

}  // namespace tavik::types::caption::inline_tags::style
