#include "taviklang/parser/text_style.hpp"

#include <utility>

#include "taviklang/parser/number_text.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"
#include "utils/text.hpp"

namespace taviklang::parser {
namespace {

using read_into::Status;

ValueResult<bool> handled(Status status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return true;
}

template <class Record>
Record& present(std::optional<Record>& slot) {
    if (!slot) slot.emplace();
    return *slot;
}

template <class Shadow>
BuildResult<Shadow> read_shadow(const ParseNode& block) {
    Shadow shadow;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        Status status;
        if (key == "offset_x") status = read_into::number(shadow.offset_x, property->value);
        else if (key == "offset_y") status = read_into::number(shadow.offset_y, property->value);
        else if (key == "blur") status = read_into::number(shadow.blur, property->value);
        else if (key == "color") status = read_into::text(shadow.color, property->value);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return shadow;
}

}  // namespace

ast::StrokePosition stroke_position_word(std::string_view text) {
    const std::string word = tavik::utils::ascii_lower(text);
    if (word == "inner") return ast::StrokePosition::Inner;
    if (word == "outer") return ast::StrokePosition::Outer;
    return ast::StrokePosition::Center;
}

std::optional<ast::TextMotionStep> motion_step(const ParseNode& value) {
    const std::vector<std::string> parts = get_string_or_array(value);
    if (parts.empty()) return std::nullopt;
    const auto effect = ast::from_word<ast::TextMotionEffect>(tavik::utils::ascii_lower(parts[0]));
    if (!effect) return std::nullopt;
    ast::TextMotionStep step;
    step.effect = *effect;
    if (parts.size() > 1) {
        const std::string unit = tavik::utils::ascii_lower(parts[1]);
        step.unit = unit == "word"   ? ast::TextMotionUnit::Word
                    : unit == "char" ? ast::TextMotionUnit::Char
                                     : ast::TextMotionUnit::Whole;
    }
    if (parts.size() > 2) step.duration = text_to_f64(parts[2]);
    return step;
}

ValueResult<bool> shared_property(ast::TextStyle& style, std::string_view key, const ParseNode& value) {
    if (key == "bold") return handled(read_into::flag(style.bold, value));
    if (key == "italic") return handled(read_into::flag(style.italic, value));
    if (key == "underline") return handled(read_into::flag(style.underline, value));
    if (key == "strikeout") return handled(read_into::flag(style.strikeout, value));
    if (key == "font_weight") return handled(read_into::whole(style.font_weight, value));
    if (key == "letter_spacing") return handled(read_into::number(style.letter_spacing, value));
    if (key == "line_height") return handled(read_into::number(style.line_height, value));
    if (key == "text_align") {
        const std::string word = tavik::utils::ascii_lower(get_ident_or_string(value));
        style.text_align = word == "left"    ? ast::TextAlign::Left
                           : word == "right" ? ast::TextAlign::Right
                                             : ast::TextAlign::Center;
        return true;
    }
    if (key == "motion_in") {
        style.motion.motion_in = motion_step(value);
        return true;
    }
    if (key == "motion_emphasis") {
        style.motion.motion_emphasis = motion_step(value);
        return true;
    }
    if (key == "motion_out") {
        style.motion.motion_out = motion_step(value);
        return true;
    }
    if (key == "extra_stroke") {
        const std::vector<std::string> parts = get_string_or_array(value);
        ast::TextStroke stroke;
        if (!parts.empty()) stroke.color = parts[0];
        if (parts.size() > 1) stroke.width = text_to_f64(parts[1]);
        if (parts.size() > 2) stroke.position = stroke_position_word(parts[2]);
        style.extra_strokes.push_back(std::move(stroke));
        return true;
    }
    return false;
}

ValueResult<bool> title_property(ast::TextStyle& style, std::string_view key, const ParseNode& value) {
    if (key == "color") return handled(read_into::text(style.color, value));
    if (key == "font") {
        style.font = get_asset_ref(value);
        return true;
    }
    if (key == "size") return handled(read_into::number(style.size, value));
    return shared_property(style, key, value);
}

ValueResult<bool> caption_property(ast::TextStyle& style, std::string_view key, const ParseNode& value) {
    if (key == "font") {
        style.font = get_asset_ref(value);
        return true;
    }
    if (key == "font_size") return handled(read_into::number(style.size, value));
    if (key == "font_color") return handled(read_into::text(style.color, value));
    // A flat key creates its record on first use; a number that does not
    // read creates nothing.
    auto number_into = [&](auto& record_slot, auto field) -> ValueResult<bool> {
        auto number = get_number_as_f64(value);
        if (!number) return std::unexpected(std::move(number.error()));
        present(record_slot).*field = *number;
        return true;
    };
    auto text_into = [&](auto& record_slot, auto field) -> ValueResult<bool> {
        present(record_slot).*field = get_string(value);
        return true;
    };
    if (key == "outline_color") return text_into(style.stroke, &ast::TextStroke::color);
    if (key == "outline_width") return number_into(style.stroke, &ast::TextStroke::width);
    if (key == "outline_position") {
        present(style.stroke).position = stroke_position_word(get_ident_or_string(value));
        return true;
    }
    if (key == "shadow_color") return text_into(style.shadow, &ast::TextShadow::color);
    if (key == "shadow_x") return number_into(style.shadow, &ast::TextShadow::offset_x);
    if (key == "shadow_y") return number_into(style.shadow, &ast::TextShadow::offset_y);
    if (key == "shadow_blur") return number_into(style.shadow, &ast::TextShadow::blur);
    if (key == "bg_color") return text_into(style.background, &ast::TextBackground::color);
    if (key == "bg_padding") return number_into(style.background, &ast::TextBackground::padding);
    if (key == "bg_radius") return number_into(style.background, &ast::TextBackground::radius);
    return shared_property(style, key, value);
}

BuildResult<ast::TextStroke> parse_text_stroke(const ParseNode& block) {
    ast::TextStroke stroke;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        Status status;
        if (property->key == "width") status = read_into::number(stroke.width, property->value);
        else if (property->key == "color") status = read_into::text(stroke.color, property->value);
        else if (property->key == "position") stroke.position = stroke_position_word(get_ident_or_string(property->value));
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return stroke;
}

BuildResult<ast::TextShadow> parse_text_shadow(const ParseNode& block) { return read_shadow<ast::TextShadow>(block); }
BuildResult<ast::ShapeShadow> parse_shape_shadow(const ParseNode& block) { return read_shadow<ast::ShapeShadow>(block); }

BuildResult<ast::TextBackground> parse_text_background(const ParseNode& block) {
    ast::TextBackground background;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        Status status;
        if (property->key == "padding") status = read_into::number(background.padding, property->value);
        else if (property->key == "radius") status = read_into::number(background.radius, property->value);
        else if (property->key == "color") status = read_into::text(background.color, property->value);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return background;
}

}  // namespace taviklang::parser
