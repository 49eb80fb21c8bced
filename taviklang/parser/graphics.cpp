// Readers of the graphic items of a track: texts, shapes, the graphics
// groups that hold them, and the pins that tie them to another layer.
#include <algorithm>
#include <utility>

#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/number_text.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/text_style.hpp"
#include "taviklang/parser/walk.hpp"
#include "utils/text.hpp"

namespace taviklang::parser {
namespace {

using read_into::Status;

ast::Span span_of(const ParseNode& node) { return ast::Span{node.start(), node.end()}; }

// An anchor word as written; any other text is the centre.
ast::AnchorPoint anchor_word(const ParseNode& value) {
    return ast::from_word<ast::AnchorPoint>(get_ident_or_string(value)).value_or(ast::AnchorPoint::Center);
}

Status fixed_number(std::optional<ast::AnimatableValue<double>>& slot, const ParseNode& value) {
    auto number = get_number_as_f64(value);
    if (!number) return std::unexpected(std::move(number.error()));
    slot = ast::AnimatableValue<double>::fixed(*number);
    return {};
}

Status dimension(std::optional<ast::DimensionValue>& slot, const ParseNode& value) {
    return read_into::store(slot, get_dimension_value(value));
}

// `x:` and `y:` lines make a fixed position unless a position block gave one.
struct PendingPosition {
    std::optional<ast::DimensionValue> x;
    std::optional<ast::DimensionValue> y;

    void settle(std::optional<ast::AnimatableValue<ast::Position>>& position) const {
        if (position || (!x && !y)) return;
        position = ast::AnimatableValue<ast::Position>::fixed(
            ast::Position{x.value_or(ast::DimensionValue::px(0)), y.value_or(ast::DimensionValue::px(0))});
    }
};

// The transform blocks that texts, shapes and groups share; false for any
// other node.
template <class Item>
bool read_transform_block(const ParseNode& item, Item& node, Status& status) {
    switch (item.rule()) {
        case Rule::position_block: status = read_into::store(node.position, parse_position_animatable(item)); return true;
        case Rule::scale_block: status = read_into::store(node.scale, parse_scale_animatable(item)); return true;
        case Rule::rotation_block: status = read_into::store(node.rotation, parse_scalar_block(item, 0.0)); return true;
        case Rule::opacity_block: status = read_into::store(node.opacity, parse_scalar_block(item, 1.0)); return true;
        case Rule::pin_block: status = read_into::store(node.pin, parse_pin(item)); return true;
        default: return false;
    }
}

BuildResult<ast::ShapeFill> read_fill(const ParseNode& block) {
    ast::ShapeFill fill;
    struct ColourEntry {
        std::uint64_t stop;
        std::string color;
    };
    std::vector<ColourEntry> colours;
    std::vector<std::pair<std::uint64_t, double>> positions;
    // The N of `stop_N_<suffix>`: ASCII digits that fit 64 bits.
    auto stop_number = [](std::string_view key, std::string_view suffix) -> std::optional<std::uint64_t> {
        if (!key.starts_with("stop_") || !key.ends_with(suffix) || key.size() < 5 + suffix.size()) return std::nullopt;
        const std::string_view digits = key.substr(5, key.size() - 5 - suffix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        std::uint64_t n = 0;
        for (const char c : digits) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        return n;
    };
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "color") {
            status = read_into::text(fill.color, v);
        } else if (key == "gradient_type") {
            fill.gradient_type = get_ident_or_string(v) == "radial" ? ast::GradientType::Radial : ast::GradientType::Linear;
        } else if (key == "gradient_angle") {
            status = read_into::number(fill.gradient_angle, v);
        } else if (const auto n = stop_number(key, "_color")) {
            colours.push_back(ColourEntry{*n, get_string(v)});
        } else if (const auto m = stop_number(key, "_position")) {
            auto position = get_number_as_f64(v);
            if (!position) return std::unexpected(std::move(position.error()));
            positions.emplace_back(*m, *position);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    // The numbers order the stops and pair colours with positions; they are
    // not kept.
    std::stable_sort(colours.begin(), colours.end(),
                     [](const ColourEntry& a, const ColourEntry& b) { return a.stop < b.stop; });
    for (ColourEntry& colour : colours) {
        const auto position = std::find_if(positions.begin(), positions.end(),
                                           [&](const auto& p) { return p.first == colour.stop; });
        fill.stops.push_back(ast::GradientStop{std::move(colour.color), position == positions.end() ? 0.0 : position->second});
    }
    return fill;
}

BuildResult<ast::ShapeStroke> read_shape_stroke(const ParseNode& block) {
    ast::ShapeStroke stroke;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "width") {
            status = read_into::number(stroke.width, v);
        } else if (key == "color") {
            status = read_into::text(stroke.color, v);
        } else if (key == "dash") {
            // Pieces that are no number are left out.
            std::vector<double> dash;
            const std::string text = get_string(v);
            std::string_view rest = text;
            while (!text.empty()) {
                const std::size_t comma = rest.find(',');
                if (auto number = text_to_f64(tavik::utils::trim_ascii_space(rest.substr(0, comma)))) {
                    dash.push_back(*number);
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            stroke.dash = std::move(dash);
        } else if (key == "line_cap") {
            const std::string word = get_ident_or_string(v);
            stroke.line_cap = word == "round"    ? ast::LineCap::Round
                              : word == "square" ? ast::LineCap::Square
                                                 : ast::LineCap::Butt;
        } else if (key == "line_join") {
            const std::string word = get_ident_or_string(v);
            stroke.line_join = word == "round"   ? ast::LineJoin::Round
                               : word == "bevel" ? ast::LineJoin::Bevel
                                                 : ast::LineJoin::Miter;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return stroke;
}

// The keys texts and shapes share; false when the key is none of them.
template <class Item>
bool read_item_property(Item& item, PendingPosition& pending, const Property& property, Status& status) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    if (key == "x") status = dimension(pending.x, v);
    else if (key == "y") status = dimension(pending.y, v);
    else if (key == "id") status = read_into::text(item.id, v);
    else if (key == "name") status = read_into::text(item.name, v);
    else if (key == "in") status = read_into::duration(item.in, v);
    else if (key == "out") status = read_into::duration(item.out, v);
    else if (key == "anchor") item.anchor = anchor_word(v);
    else if (key == "opacity") status = fixed_number(item.opacity, v);
    else if (key == "rotation") status = fixed_number(item.rotation, v);
    else return false;
    return true;
}

Status read_text_property(ast::TextNode& text, PendingPosition& pending, const Property& property) {
    Status status;
    if (read_item_property(text, pending, property, status)) return status;
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    if (key == "content") {
        text.content = get_string(v);
        return {};
    }
    if (key == "box_width") return read_into::number(text.box_width, v);
    if (key == "box_height") return read_into::number(text.box_height, v);
    auto style = title_property(text.style, key, v);
    if (!style) return std::unexpected(std::move(style.error()));
    return {};
}

Status read_shape_property(ast::ShapeNode& shape, PendingPosition& pending, const Property& property) {
    Status status;
    if (read_item_property(shape, pending, property, status)) return status;
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    auto fixed_dimension = [&](std::optional<ast::AnimatableValue<ast::DimensionValue>>& slot) -> Status {
        auto value = get_dimension_value(v);
        if (!value) return std::unexpected(std::move(value.error()));
        slot = ast::AnimatableValue<ast::DimensionValue>::fixed(*value);
        return {};
    };
    if (key == "type") {
        shape.shape_type = ast::from_word<ast::ShapeType>(get_ident_or_string(v)).value_or(ast::ShapeType::Rectangle);
        return {};
    }
    if (key == "width") return fixed_dimension(shape.width);
    if (key == "height") return fixed_dimension(shape.height);
    if (key == "color") return read_into::text(shape.color, v);
    if (key == "border_width") return read_into::number(shape.border_width, v);
    if (key == "border_color") return read_into::text(shape.border_color, v);
    if (key == "corner_radius") return read_into::number(shape.corner_radius, v);
    if (key == "inner_radius") return read_into::number(shape.inner_radius, v);
    if (key == "sides") return read_into::whole(shape.sides, v);
    if (key == "points") return read_into::whole(shape.points, v);
    if (key == "feather") return read_into::number(shape.feather, v);
    return {};
}

}  // namespace

BuildResult<ast::ResponsivePin> parse_pin(const ParseNode& node) {
    ast::ResponsivePin pin;
    for (const ParseNode item : body_items(node)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        if (key == "target") pin.target = get_ident_or_string(property->value);
        else if (key == "top") pin.top = get_bool(property->value);
        else if (key == "bottom") pin.bottom = get_bool(property->value);
        else if (key == "left") pin.left = get_bool(property->value);
        else if (key == "right") pin.right = get_bool(property->value);
    }
    return pin;
}

BuildResult<ast::TextNode> parse_text(const ParseNode& node) {
    ast::TextNode text;
    text.span = span_of(node);
    PendingPosition pending;
    for (const ParseNode item : body_items(node)) {
        Status status;
        if (read_transform_block(item, text, status)) {
            // handled
        } else if (item.rule() == Rule::text_stroke_block) {
            status = read_into::store(text.style.stroke, parse_text_stroke(item));
        } else if (item.rule() == Rule::text_shadow_block) {
            status = read_into::store(text.style.shadow, parse_text_shadow(item));
        } else if (item.rule() == Rule::text_background_block) {
            status = read_into::store(text.style.background, parse_text_background(item));
        } else if (const auto property = as_property(item)) {
            status = read_text_property(text, pending, *property);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    pending.settle(text.position);
    return text;
}

BuildResult<ast::ShapeNode> parse_shape(const ParseNode& node) {
    ast::ShapeNode shape;
    shape.span = span_of(node);
    PendingPosition pending;
    for (const ParseNode item : body_items(node)) {
        Status status;
        if (read_transform_block(item, shape, status)) {
            // handled
        } else if (item.rule() == Rule::shape_fill_block) {
            status = read_into::store(shape.fill, read_fill(item));
        } else if (item.rule() == Rule::shape_stroke_block) {
            status = read_into::store(shape.stroke, read_shape_stroke(item));
        } else if (item.rule() == Rule::shape_shadow_block) {
            status = read_into::store(shape.shadow, parse_shape_shadow(item));
        } else if (const auto animated = as_animated_property(item)) {
            // Keyframed sizes; other keys have no keyframed form here.
            auto* slot = animated->key == "width"    ? &shape.width
                         : animated->key == "height" ? &shape.height
                                                     : nullptr;
            if (slot) {
                auto track = parse_dimension_keyframes(animated->keyframes);
                if (!track) return std::unexpected(std::move(track.error()));
                *slot = ast::AnimatableValue<ast::DimensionValue>::animated(std::move(*track));
            }
        } else if (const auto property = as_property(item)) {
            status = read_shape_property(shape, pending, *property);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    pending.settle(shape.position);
    return shape;
}

BuildResult<ast::GraphicsGroup> parse_graphics_group(const ParseNode& node) {
    ast::GraphicsGroup group;
    group.span = span_of(node);
    for (const ParseNode item : body_items(node)) {
        Status status;
        switch (item.rule()) {
            case Rule::text_block: {
                auto text = parse_text(item);
                if (!text) return std::unexpected(std::move(text.error()));
                group.items.emplace_back(std::move(*text));
                break;
            }
            case Rule::shape_block: {
                auto shape = parse_shape(item);
                if (!shape) return std::unexpected(std::move(shape.error()));
                group.items.emplace_back(std::move(*shape));
                break;
            }
            case Rule::opacity_block: status = read_into::store(group.opacity, parse_scalar_block(item, 1.0)); break;
            case Rule::position_block:
                status = read_into::store(group.spatial.position, parse_position_animatable(item));
                break;
            case Rule::scale_block: status = read_into::store(group.spatial.scale, parse_scale_animatable(item)); break;
            case Rule::rotation_block:
                status = read_into::store(group.spatial.rotation, parse_scalar_block(item, 0.0));
                break;
            case Rule::property: {
                const auto property = as_property(item);
                if (!property) break;
                if (property->key == "id") status = read_into::text(group.id, property->value);
                else if (property->key == "in") status = read_into::duration(group.in, property->value);
                else if (property->key == "out") status = read_into::duration(group.out, property->value);
                else if (property->key == "opacity") status = fixed_number(group.opacity, property->value);
                break;
            }
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return group;
}

}  // namespace taviklang::parser
