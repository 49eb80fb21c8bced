#include "taviklang/printer/lines.hpp"

namespace taviklang::printer::lines {
namespace {

bool is_number_literal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "x" : text.substr(dot + 1);
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && (dot == std::string_view::npos || digits(fraction));
}

template <class Value>
void keyframes_block(std::string& out, std::string_view indent, std::string_view key,
                     const ast::KeyframeTrack<Value>& track) {
    if (track.keyframes.empty()) return;
    out += indent;
    out += key;
    out += " {\n";
    out += spaces(indent.size() + 4);
    out += "keyframes {\n";
    const std::string_view entry = spaces(indent.size() + 8);
    for (const ast::Keyframe<Value>& keyframe : track.keyframes) {
        out += entry;
        keyframe_head(out, keyframe.time, keyframe.easing);
        out += ' ';
        if constexpr (std::is_same_v<Value, double>) {
            append_number(out, keyframe.value);
        } else {
            append_dimension(out, keyframe.value);
        }
        out += '\n';
    }
    out += spaces(indent.size() + 4);
    out += "}\n";
    out += indent;
    out += "}\n";
}

}  // namespace

std::string_view spaces(std::size_t n) {
    static constexpr std::string_view kSpaces = "                                                                ";
    return kSpaces.substr(0, n);
}

void raw(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
    start(out, indent, key);
    if (is_number_literal(text)) {
        out += text;
    } else {
        out += print_ident_or_string(text);
    }
    out += '\n';
}

void keyframe_head(std::string& out, const ast::Duration& time, const ast::EasingType& easing) {
    out += '[';
    ast::append_text(out, time);
    if (easing.kind != ast::EasingType::Kind::Linear) {
        out += ' ';
        append_easing(out, easing);
    }
    out += ']';
}

void animatable(std::string& out, std::string_view indent, std::string_view key,
                const ast::AnimatableValue<double>& value) {
    if (const double* fixed = value.static_value()) {
        number(out, indent, key, *fixed);
        return;
    }
    keyframes_block(out, indent, key, *value.track());
}

void animatable_block(std::string& out, std::string_view indent, std::string_view key,
                      const ast::AnimatableValue<double>& value) {
    if (const double* fixed = value.static_value()) {
        out += indent;
        out += key;
        out += " {\n";
        number(out, spaces(indent.size() + 4), "value", *fixed);
        out += indent;
        out += "}\n";
        return;
    }
    keyframes_block(out, indent, key, *value.track());
}

void dimension_keyframes(std::string& out, std::string_view indent, std::string_view key,
                         const ast::KeyframeTrack<ast::DimensionValue>& track) {
    keyframes_block(out, indent, key, track);
}

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += indent;
        out += line;
        out += '\n';
        at = end + 1;
    }
}

}  // namespace taviklang::printer::lines
