// The style lines of texts: the title flavour (a text item's font lines and
// its stroke, shadow and background blocks) and the caption flavour (flat
// keys), with the motion and extra-stroke lines both share.
#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

using lines::optional;

void color_line(std::string& out, std::string_view indent, std::string_view key, const std::optional<std::string>& v) {
    optional(v, [&](const auto& text) { lines::quoted(out, indent, key, text); });
}

void number_line(std::string& out, std::string_view indent, std::string_view key, const std::optional<double>& v) {
    optional(v, [&](double n) { lines::number(out, indent, key, n); });
}

void font_line(std::string& out, std::string_view indent, const std::optional<std::string>& font) {
    optional(font, [&](const auto& name) { lines::reference(out, indent, "font", name); });
}

void weight_and_spacing(std::string& out, std::string_view indent, const ast::TextStyle& style) {
    optional(style.font_weight, [&](auto v) { lines::count(out, indent, "font_weight", v); });
    number_line(out, indent, "letter_spacing", style.letter_spacing);
    number_line(out, indent, "line_height", style.line_height);
}

void print_extra_strokes(const std::vector<ast::TextStroke>& strokes, std::string_view indent, std::string& out) {
    for (const ast::TextStroke& stroke : strokes) {
        lines::start(out, indent, "extra_stroke");
        out += '[';
        lines::append_quoted(out, stroke.color.value_or("#000000"));
        out += ", ";
        append_number(out, stroke.width.value_or(0));
        out += ", ";
        out += ast::word(stroke.position.value_or(ast::StrokePosition::Center));
        out += "]\n";
    }
}

void print_motion(const ast::TextMotion& motion, std::string_view indent, std::string& out) {
    auto step_line = [&](std::string_view key, const ast::TextMotionStep& step) {
        lines::start(out, indent, key);
        out += '[';
        out += ast::word(step.effect);
        out += ", ";
        out += ast::word(step.unit);
        if (step.duration) {
            out += ", ";
            append_number(out, *step.duration);
        }
        out += "]\n";
    };
    optional(motion.motion_in, [&](const auto& s) { step_line("motion_in", s); });
    optional(motion.motion_emphasis, [&](const auto& s) { step_line("motion_emphasis", s); });
    optional(motion.motion_out, [&](const auto& s) { step_line("motion_out", s); });
}

}  // namespace

void print_title_font(const ast::TextStyle& style, std::string_view indent, std::string& out) {
    font_line(out, indent, style.font);
    number_line(out, indent, "size", style.size);
    color_line(out, indent, "color", style.color);
    // A title writes a flag only when it is set: false is what none means.
    if (style.bold.value_or(false)) lines::word(out, indent, "bold", "true");
    if (style.italic.value_or(false)) lines::word(out, indent, "italic", "true");
    if (style.underline.value_or(false)) lines::word(out, indent, "underline", "true");
    if (style.strikeout.value_or(false)) lines::word(out, indent, "strikeout", "true");
    weight_and_spacing(out, indent, style);
}

void print_text_align(const ast::TextStyle& style, std::string_view indent, std::string& out) {
    optional(style.text_align, [&](auto v) { lines::word(out, indent, "text_align", ast::word(v)); });
}

void print_title_decorations(const ast::TextStyle& style, std::string_view indent, std::string& out) {
    const std::string_view inner = lines::spaces(indent.size() + 4);
    if (const auto& stroke = style.stroke) {
        out += indent;
        out += "stroke {\n";
        color_line(out, inner, "color", stroke->color);
        number_line(out, inner, "width", stroke->width);
        optional(stroke->position, [&](auto v) { lines::word(out, inner, "position", ast::word(v)); });
        out += indent;
        out += "}\n";
    }
    print_extra_strokes(style.extra_strokes, indent, out);
    if (const auto& shadow = style.shadow) {
        out += indent;
        out += "shadow {\n";
        color_line(out, inner, "color", shadow->color);
        number_line(out, inner, "offset_x", shadow->offset_x);
        number_line(out, inner, "offset_y", shadow->offset_y);
        number_line(out, inner, "blur", shadow->blur);
        out += indent;
        out += "}\n";
    }
    if (const auto& background = style.background) {
        out += indent;
        out += "background {\n";
        color_line(out, inner, "color", background->color);
        number_line(out, inner, "padding", background->padding);
        number_line(out, inner, "radius", background->radius);
        out += indent;
        out += "}\n";
    }
    print_motion(style.motion, indent, out);
}

void print_caption_style(const ast::TextStyle& style, std::string_view indent, std::string& out) {
    font_line(out, indent, style.font);
    number_line(out, indent, "font_size", style.size);
    color_line(out, indent, "font_color", style.color);
    optional(style.bold, [&](bool v) { lines::flag(out, indent, "bold", v); });
    optional(style.italic, [&](bool v) { lines::flag(out, indent, "italic", v); });
    optional(style.underline, [&](bool v) { lines::flag(out, indent, "underline", v); });
    optional(style.strikeout, [&](bool v) { lines::flag(out, indent, "strikeout", v); });
    weight_and_spacing(out, indent, style);
    if (const auto& stroke = style.stroke) {
        color_line(out, indent, "outline_color", stroke->color);
        number_line(out, indent, "outline_width", stroke->width);
        optional(stroke->position, [&](auto v) { lines::word(out, indent, "outline_position", ast::word(v)); });
    }
    print_extra_strokes(style.extra_strokes, indent, out);
    if (const auto& shadow = style.shadow) {
        color_line(out, indent, "shadow_color", shadow->color);
        number_line(out, indent, "shadow_x", shadow->offset_x);
        number_line(out, indent, "shadow_y", shadow->offset_y);
        number_line(out, indent, "shadow_blur", shadow->blur);
    }
    if (const auto& background = style.background) {
        color_line(out, indent, "bg_color", background->color);
        number_line(out, indent, "bg_padding", background->padding);
        number_line(out, indent, "bg_radius", background->radius);
    }
    print_motion(style.motion, indent, out);
}

}  // namespace taviklang::printer
