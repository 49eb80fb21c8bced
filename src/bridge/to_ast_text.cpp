#include "bridge/to_ast_text.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/bridge_support.hpp"
#include "bridge/sequence_rate.hpp"
#include "bridge/text_motion.hpp"
#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_clip.hpp"
#include "bridge/to_ast_ops.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace clip = types::clip;

namespace {

// 2^-23: the letter spacing and line height are 32-bit floats.
constexpr double kFloatEpsilon = 1.1920928955078125e-7;

ast::TextAlign align_to_ast(clip::TextAlign align) {
    switch (align) {
        case clip::TextAlign::Left: return ast::TextAlign::Left;
        case clip::TextAlign::Right: return ast::TextAlign::Right;
        case clip::TextAlign::Center: return ast::TextAlign::Center;
    }
    return ast::TextAlign::Center;
}

ast::TextShadow shadow_to_ast(const clip::TextShadow& shadow) {
    return {shadow.color, shadow.offset_x, shadow.offset_y, shadow.blur};
}

ast::TextBackground background_to_ast(const clip::TextBackground& background) {
    ast::TextBackground out{background.color, background.padding, std::nullopt};
    if (background.corner_radius > 0) out.radius = background.corner_radius;
    return out;
}

// The text and box settings text clips, text layers and captions share.
template <class Record>
void set_common_style(ast::TextNode& node, const Record& r) {
    node.content = r.content;
    node.style.size = font_size_to_ast(r.font_size);
    node.style.color = r.font_color;
    if (r.bold) node.style.bold = true;
    if (r.italic) node.style.italic = true;
    node.style.text_align = align_to_ast(r.text_align);
    if (r.stroke) node.style.stroke = text_stroke_to_ast(*r.stroke);
    if (r.shadow) node.style.shadow = shadow_to_ast(*r.shadow);
    if (r.background) node.style.background = background_to_ast(*r.background);
    node.box_width = r.box_width;
    node.box_height = r.box_height;
    node.position = animatable_position_to_ast(r.position);
}

ast::ShapeNode shape_layer_to_ast(const clip::ShapeLayer& layer) {
    ast::ShapeNode node;
    node.id = layer.id.to_string();
    node.name = layer.name;
    node.shape_type = layer.shape_type == clip::ShapeType::Ellipse ? ast::ShapeType::Ellipse : ast::ShapeType::Rectangle;
    node.position = animatable_position_to_ast(layer.position);
    node.width = ast::AnimatableValue<ast::DimensionValue>::fixed(ast::DimensionValue::px(layer.width));
    node.height = ast::AnimatableValue<ast::DimensionValue>::fixed(ast::DimensionValue::px(layer.height));
    node.color = layer.fill_color;
    if (layer.stroke) node.stroke = ast::ShapeStroke{layer.stroke->color, layer.stroke->width, {}, {}, {}};
    node.opacity = animatable_f64_to_ast(layer.opacity);
    node.rotation = animatable_f64_to_ast(layer.rotation);
    return node;
}

ast::TextNode text_layer_to_ast(const clip::TextLayer& layer) {
    ast::TextNode node;
    node.id = layer.id.to_string();
    node.name = layer.name;
    set_common_style(node, layer);
    node.style.font = layer.font_family;
    node.scale = animatable_scale_to_ast(layer.scale);
    node.opacity = animatable_f64_to_ast(layer.opacity);
    node.rotation = animatable_f64_to_ast(layer.rotation);
    return node;
}

template <class F>
decltype(auto) with_item(GraphicsItem& item, F&& f) {
    return std::visit([&](auto& node) -> decltype(auto) { return f(node); }, item);
}

void pin_item(GraphicsItem& item, const clip::ResponsivePin& pin) {
    with_item(item, [&](auto& node) {
        node.pin = ast::ResponsivePin{pin.pin_to_layer_id.to_string(), pin.pin_top, pin.pin_bottom, pin.pin_left,
                                      pin.pin_right};
    });
}

bool is_free(GraphicsItem& item) {
    return with_item(item, [](auto& node) { return !node.pin.has_value(); });
}

}  // namespace

double font_size_to_ast(std::uint32_t font_size) { return std::round(static_cast<double>(font_size) * 1.6); }

ast::TextNode text_clip_to_ast(const clip::TextClip& c) {
    ast::TextNode node;
    node.id = c.id.to_string();
    set_common_style(node, c);
    if (c.underline) node.style.underline = true;
    if (c.strikeout) node.style.strikeout = true;
    if (c.font_weight) node.style.font_weight = *c.font_weight;
    if (std::abs(static_cast<double>(c.letter_spacing)) > kFloatEpsilon) node.style.letter_spacing = c.letter_spacing;
    if (std::abs(static_cast<double>(c.line_height) - 1) > kFloatEpsilon) node.style.line_height = c.line_height;
    for (const auto& stroke : c.extra_strokes) node.style.extra_strokes.push_back(text_stroke_to_ast(stroke));
    if (c.motion) node.style.motion = motion_to_ast(*c.motion);
    node.opacity = unless_unit(c.opacity);
    node.scale = animatable_scale_to_ast(c.scale);
    node.rotation = animatable_f64_to_ast(c.rotation);
    node.in = time_to_ast(c.timeline_in);
    node.out = time_to_ast(c.timeline_out);
    return node;
}

ast::TrackItem text_clip_item_to_ast(const clip::TextClip& c) {
    ast::TextNode own = text_clip_to_ast(c);
    if (c.layers.empty() && c.responsive_pins.empty()) return {std::move(own)};
    std::vector<GraphicsItem> items;
    items.reserve(c.layers.size() + 1);
    // Inside a group only the group carries the timing.
    own.in.reset();
    own.out.reset();
    items.emplace_back(std::move(own));
    for (const auto& layer : c.layers) {
        if (const auto* shape = std::get_if<clip::ShapeLayer>(&layer)) {
            items.emplace_back(shape_layer_to_ast(*shape));
        } else {
            items.emplace_back(text_layer_to_ast(std::get<clip::TextLayer>(layer)));
        }
    }
    attach_responsive_pins(items, c.responsive_pins);
    ast::GraphicsGroup group;
    group.id = c.id.to_string();
    group.in = time_to_ast(c.timeline_in);
    group.out = time_to_ast(c.timeline_out);
    group.items = std::move(items);
    return {std::move(group)};
}

void attach_responsive_pins(std::vector<GraphicsItem>& items, const std::vector<clip::ResponsivePin>& pins) {
    std::vector<const clip::ResponsivePin*> kept;
    for (const auto& pin : pins) {
        const std::string layer = pin.layer_id.to_string();
        auto match = std::ranges::find_if(items, [&](GraphicsItem& item) {
            return with_item(item, [&](auto& node) { return !node.pin && node.id && *node.id == layer; });
        });
        if (match != items.end()) {
            pin_item(*match, pin);
        } else {
            kept.push_back(&pin);
        }
    }
    for (const auto* pin : kept) {
        auto free = std::ranges::find_if(items, is_free);
        if (free == items.end()) {
            log::warn(kLogTarget, "responsive pin has no free graphics item slot; omitted from .tavik",
                      {{"target_layer", pin->pin_to_layer_id.to_string()}});
            continue;
        }
        pin_item(*free, *pin);
    }
}

ast::TextNode caption_clip_to_ast(const clip::CaptionClip& c) {
    ast::TextNode node;
    node.id = c.id.to_string();
    set_common_style(node, c);
    if (c.underline) node.style.underline = true;
    if (c.strikeout) node.style.strikeout = true;
    node.in = time_to_ast(c.timeline_in);
    node.out = time_to_ast(c.timeline_out);
    return node;
}

}  // namespace tavik::bridge
