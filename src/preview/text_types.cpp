#include "preview/text_types.hpp"

namespace tavik::preview {

LineAlign line_align_from(types::clip::TextAlign align) {
    switch (align) {
        case types::clip::TextAlign::Center: return LineAlign::Center;
        case types::clip::TextAlign::Right: return LineAlign::Right;
        case types::clip::TextAlign::Left: return LineAlign::Left;
    }
    return LineAlign::Left;
}

Rgba color_or_white(std::string_view hex) { return utils::color::parse_hex_rgba(hex).value_or(kOpaqueWhite); }

}  // namespace tavik::preview
