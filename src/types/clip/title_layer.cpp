#include "types/clip/title_layer.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <ostream>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"

namespace tavik::types::clip {

void clone_into(const std::vector<TitleLayer>& source, std::vector<TitleLayer>& target) {
    if (&source == &target) return;
    if (target.size() > source.size()) target.resize(source.size());
    const auto kept = static_cast<std::ptrdiff_t>(target.size());
    // Assigning a layer of the same kind reuses its strings' and lists'
    // storage; only the appended tail allocates.
    std::copy(source.begin(), source.begin() + kept, target.begin());
    target.insert(target.end(), source.begin() + kept, source.end());
}

std::string_view debug_name(ShapeType type) {
    switch (type) {
        case ShapeType::Rectangle: return "Rectangle";
        case ShapeType::Ellipse: return "Ellipse";
    }
    return "?";
}

std::string to_debug_string(const TextLayer& l) {
    return DebugStruct("TextLayer")
        .field("id", debug_uuid(l.id))
        .field("name", debug_quoted(l.name))
        .field("content", debug_quoted(l.content))
        .field("font_family", debug_quoted(l.font_family))
        .field("font_size", std::to_string(l.font_size))
        .field("font_color", debug_quoted(l.font_color))
        .field("bold", debug_bool(l.bold))
        .field("italic", debug_bool(l.italic))
        .field("text_align", debug_name(l.text_align))
        .field("position", types::to_debug_string(l.position))
        .field("opacity", types::to_debug_string(l.opacity))
        .field("scale", types::to_debug_string(l.scale))
        .field("rotation", types::to_debug_string(l.rotation))
        .field("stroke", types::to_debug_string(l.stroke))
        .field("shadow", types::to_debug_string(l.shadow))
        .field("background", types::to_debug_string(l.background))
        .field("box_width", types::to_debug_string(l.box_width))
        .field("box_height", types::to_debug_string(l.box_height))
        .finish();
}

std::string to_debug_string(const ShapeLayer& l) {
    return DebugStruct("ShapeLayer")
        .field("id", debug_uuid(l.id))
        .field("name", debug_quoted(l.name))
        .field("shape_type", debug_name(l.shape_type))
        .field("fill_color", debug_option(l.fill_color, debug_quoted))
        .field("stroke", types::to_debug_string(l.stroke))
        .field("position", types::to_debug_string(l.position))
        .field("width", types::to_debug_string(l.width))
        .field("height", types::to_debug_string(l.height))
        .field("opacity", types::to_debug_string(l.opacity))
        .field("rotation", types::to_debug_string(l.rotation))
        .finish();
}

std::string to_debug_string(const TitleLayer& layer) {
    if (const auto* text = std::get_if<TextLayer>(&layer)) {
        return "Text(" + to_debug_string(*text) + ")";
    }
    return "Shape(" + to_debug_string(std::get<ShapeLayer>(layer)) + ")";
}

std::ostream& operator<<(std::ostream& os, ShapeType type) { return os << debug_name(type); }
std::ostream& operator<<(std::ostream& os, const TextLayer& layer) {
    return os << to_debug_string(layer);
}
std::ostream& operator<<(std::ostream& os, const ShapeLayer& layer) {
    return os << to_debug_string(layer);
}
std::ostream& operator<<(std::ostream& os, const TitleLayer& layer) {
    return os << to_debug_string(layer);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::ShapeLayer);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TextLayer);
TAVIK_JSON_INSTANTIATE(tavik::types::clip::TitleLayer);
