// The printer of a track's texts and shapes and of their pins. Items open at
// 4 spaces, their lines stand at 8 and the lines of their blocks at 12.
#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {


using lines::optional;

void dimension_line(std::string& out, std::string_view key, const ast::DimensionValue& value) {
    lines::start(out, kIndent2, key);
    append_dimension(out, value);
    out += '\n';
}

// A fixed position as `x:` and `y:` lines, a keyframed one as its block.
void item_position(std::string& out, const ast::AnimatableValue<ast::Position>& position) {
    if (const auto* fixed = position.static_value()) {
        dimension_line(out, "x", fixed->x);
        dimension_line(out, "y", fixed->y);
        return;
    }
    lines::spatial_block(out, kIndent2, "position", position);
}

// A width or height: a fixed length as a line, keyframes in the
// `width { keyframes { … } }` form.
void item_length(std::string& out, std::string_view key, const ast::AnimatableValue<ast::DimensionValue>& length) {
    if (const auto* fixed = length.static_value()) {
        dimension_line(out, key, *fixed);
        return;
    }
    lines::dimension_keyframes(out, kIndent2, key, *length.track());
}

}  // namespace

void print_pin(const ast::ResponsivePin& pin, std::string& out) {
    out += "        pin {\n";
    lines::quoted(out, kIndent3, "target", pin.target);
    if (pin.top) out += "            top: true\n";
    if (pin.bottom) out += "            bottom: true\n";
    if (pin.left) out += "            left: true\n";
    if (pin.right) out += "            right: true\n";
    out += "        }\n";
}

void print_text(const ast::TextNode& text, std::string& out) {
    out += "    text {\n";
    optional(text.id, [&](const auto& v) { lines::quoted(out, kIndent2, "id", v); });
    optional(text.name, [&](const auto& v) { lines::quoted(out, kIndent2, "name", v); });
    lines::quoted(out, kIndent2, "content", text.content);
    print_title_font(text.style, kIndent2, out);
    optional(text.box_width, [&](double v) { lines::number(out, kIndent2, "box_width", v); });
    optional(text.box_height, [&](double v) { lines::number(out, kIndent2, "box_height", v); });
    print_text_align(text.style, kIndent2, out);
    optional(text.anchor, [&](auto v) { lines::word(out, kIndent2, "anchor", ast::word(v)); });
    print_title_decorations(text.style, kIndent2, out);
    optional(text.pin, [&](const auto& v) { print_pin(v, out); });
    optional(text.position, [&](const auto& v) { item_position(out, v); });
    optional(text.opacity, [&](const auto& v) { lines::animatable(out, kIndent2, "opacity", v); });
    optional(text.scale, [&](const auto& v) { lines::spatial_block(out, kIndent2, "scale", v); });
    optional(text.rotation, [&](const auto& v) { lines::animatable(out, kIndent2, "rotation", v); });
    optional(text.in, [&](const auto& v) { lines::duration(out, kIndent2, "in", v); });
    optional(text.out, [&](const auto& v) { lines::duration(out, kIndent2, "out", v); });
    out += "    }\n";
}

void print_shape(const ast::ShapeNode& shape, std::string& out) {
    out += "    shape {\n";
    optional(shape.id, [&](const auto& v) { lines::quoted(out, kIndent2, "id", v); });
    optional(shape.name, [&](const auto& v) { lines::quoted(out, kIndent2, "name", v); });
    lines::word(out, kIndent2, "type", ast::word(shape.shape_type));
    optional(shape.position, [&](const auto& v) { item_position(out, v); });
    optional(shape.width, [&](const auto& v) { item_length(out, "width", v); });
    optional(shape.height, [&](const auto& v) { item_length(out, "height", v); });
    optional(shape.color, [&](const auto& v) { lines::quoted(out, kIndent2, "color", v); });
    optional(shape.border_width, [&](double v) { lines::number(out, kIndent2, "border_width", v); });
    optional(shape.border_color, [&](const auto& v) { lines::quoted(out, kIndent2, "border_color", v); });
    if (const auto& fill = shape.fill) {
        out += "        fill {\n";
        optional(fill->color, [&](const auto& v) { lines::quoted(out, kIndent3, "color", v); });
        optional(fill->gradient_type, [&](auto v) { lines::word(out, kIndent3, "gradient_type", ast::word(v)); });
        optional(fill->gradient_angle, [&](double v) { lines::number(out, kIndent3, "gradient_angle", v); });
        // Stops are renumbered from 0 in list order, each with its position.
        for (std::size_t i = 0; i < fill->stops.size(); ++i) {
            const std::string stop = "stop_" + std::to_string(i);
            lines::quoted(out, kIndent3, stop + "_color", fill->stops[i].color);
            lines::number(out, kIndent3, stop + "_position", fill->stops[i].position);
        }
        out += "        }\n";
    }
    if (const auto& stroke = shape.stroke) {
        out += "        stroke {\n";
        optional(stroke->color, [&](const auto& v) { lines::quoted(out, kIndent3, "color", v); });
        optional(stroke->width, [&](double v) { lines::number(out, kIndent3, "width", v); });
        optional(stroke->dash, [&](const auto& dash) {
            lines::start(out, kIndent3, "dash");
            out += '"';
            for (std::size_t i = 0; i < dash.size(); ++i) {
                if (i > 0) out += ',';
                append_number(out, dash[i]);
            }
            out += "\"\n";
        });
        optional(stroke->line_cap, [&](auto v) { lines::word(out, kIndent3, "line_cap", ast::word(v)); });
        optional(stroke->line_join, [&](auto v) { lines::word(out, kIndent3, "line_join", ast::word(v)); });
        out += "        }\n";
    }
    if (const auto& shadow = shape.shadow) {
        out += "        shadow {\n";
        optional(shadow->color, [&](const auto& v) { lines::quoted(out, kIndent3, "color", v); });
        optional(shadow->offset_x, [&](double v) { lines::number(out, kIndent3, "offset_x", v); });
        optional(shadow->offset_y, [&](double v) { lines::number(out, kIndent3, "offset_y", v); });
        optional(shadow->blur, [&](double v) { lines::number(out, kIndent3, "blur", v); });
        out += "        }\n";
    }
    optional(shape.pin, [&](const auto& v) { print_pin(v, out); });
    optional(shape.opacity, [&](const auto& v) { lines::animatable(out, kIndent2, "opacity", v); });
    optional(shape.scale, [&](const auto& v) { lines::spatial_block(out, kIndent2, "scale", v); });
    optional(shape.rotation, [&](const auto& v) { lines::animatable(out, kIndent2, "rotation", v); });
    optional(shape.anchor, [&](auto v) { lines::word(out, kIndent2, "anchor", ast::word(v)); });
    optional(shape.corner_radius, [&](double v) { lines::number(out, kIndent2, "corner_radius", v); });
    optional(shape.sides, [&](auto v) { lines::count(out, kIndent2, "sides", v); });
    optional(shape.points, [&](auto v) { lines::count(out, kIndent2, "points", v); });
    optional(shape.inner_radius, [&](double v) { lines::number(out, kIndent2, "inner_radius", v); });
    optional(shape.feather, [&](double v) { lines::number(out, kIndent2, "feather", v); });
    optional(shape.in, [&](const auto& v) { lines::duration(out, kIndent2, "in", v); });
    optional(shape.out, [&](const auto& v) { lines::duration(out, kIndent2, "out", v); });
    out += "    }\n";
}

}  // namespace taviklang::printer
