#include "types/caption/style_override.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types::caption {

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

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::caption::CueStyleOverride);
