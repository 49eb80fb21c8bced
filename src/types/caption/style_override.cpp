#include "types/caption/style_override.hpp"

#include <ostream>

#include "types/caption/style.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::caption {

void apply_override(CaptionStyle& style, const CueStyleOverride& over) {
    if (over.font_family) style.font_family = *over.font_family;
    if (over.font_size) style.font_size = *over.font_size;
    if (over.primary_color) style.primary_color = *over.primary_color;
    if (over.outline_color) style.outline_color = *over.outline_color;
    if (over.back_color) style.back_color = *over.back_color;
    if (over.bold) style.bold = *over.bold;
    if (over.italic) style.italic = *over.italic;
    if (over.underline) style.underline = *over.underline;
}

std::string to_debug_string(const CueStyleOverride& o) {
    const auto text = [](const std::string& v) { return debug_quoted(v); };
    const auto flag = [](bool v) { return debug_bool(v); };
    return DebugStruct("CueStyleOverride")
        .field("font_family", debug_option(o.font_family, text))
        .field("font_size",
               debug_option(o.font_size, [](std::uint32_t v) { return std::to_string(v); }))
        .field("primary_color", debug_option(o.primary_color, text))
        .field("outline_color", debug_option(o.outline_color, text))
        .field("back_color", debug_option(o.back_color, text))
        .field("bold", debug_option(o.bold, flag))
        .field("italic", debug_option(o.italic, flag))
        .field("underline", debug_option(o.underline, flag))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const CueStyleOverride& over) {
    return os << to_debug_string(over);
}

}  // namespace tavik::types::caption
