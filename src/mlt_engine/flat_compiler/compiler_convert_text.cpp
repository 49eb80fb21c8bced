#include "mlt_engine/flat_compiler/compiler_convert_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/to_ast_anim.hpp"

namespace tavik::state::compiler_convert_text {

namespace ast = taviklang::ast;

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 14> kWideRanges = {{
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
}};

// The next code point of `text` from `i`; a byte that starts no valid
// sequence counts as one (narrow) character.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return c;
}

struct Box {
    double anchor_x = 0;  // the anchor's distance from the box's left edge
    double half_height = 0;
};

Box estimate_box(const TextBoxInput& input) {
    double widest = 0, line = 0;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < input.content.size();) {
        if (input.content[i] == '\n') {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            ++i;
            continue;
        }
        line += character_width_em(next_code_point(input.content, i));
    }
    widest = std::max(widest, line);
    const double width = widest * input.font_size;
    Box box;
    box.half_height = input.font_size * 1.2 * double(lines) * 0.5;
    switch (input.text_align) {
        case types::clip::TextAlign::Center: box.anchor_x = width / 2; break;
        case types::clip::TextAlign::Left: box.anchor_x = 0; break;
        case types::clip::TextAlign::Right: box.anchor_x = width; break;
    }
    return box;
}

double axis(const types::DimensionValue& v, std::uint32_t size) {
    // Pixels count from the frame's centre, percentages from its top-left.
    return v.unit == types::DimensionUnit::Px ? double(size) * 0.5 + v.value : v.value / 100 * double(size);
}

}  // namespace

double character_width_em(char32_t c) {
    for (const auto& [lo, hi] : kWideRanges) {
        if (c >= lo && c <= hi) return 1.0;
    }
    return 0.55;
}

ast::AnimatableValue<ast::Position> convert_text_position_with_anchor(
    const types::AnimatableValue<types::Position>& position, const TextBoxInput& input) {
    const Box box = estimate_box(input);
    const auto convert = [&](const ast::Position&, const types::Position& p) {
        return ast::Position{ast::DimensionValue::px(axis(p.x, input.width) - box.anchor_x),
                             ast::DimensionValue::px(axis(p.y, input.height) - box.half_height)};
    };
    // The bridge keeps key times and easings; only the values change here.
    ast::AnimatableValue<ast::Position> out = bridge::animatable_position_to_ast(position);
    if (const auto* fixed = std::get_if<types::Static<types::Position>>(&position)) {
        out = ast::AnimatableValue<ast::Position>::fixed(convert({}, fixed->value));
    } else {
        const auto& keys = std::get<types::Animated<types::Position>>(position).keyframes;
        auto& converted = std::get<1>(out.value).keyframes;
        for (std::size_t i = 0; i < converted.size() && i < keys.size(); ++i) {
            converted[i].value = convert(converted[i].value, keys[i].value);
        }
    }
    return out;
}

}  // namespace tavik::state::compiler_convert_text
