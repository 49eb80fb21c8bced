#include "bridge/from_ast_text.hpp"

#include <cmath>
#include <limits>

#include "bridge/text_motion.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::bridge {

namespace {

using namespace types::clip;

types::AnimatableValue<types::Position> centred() {
    return types::Static<types::Position>{
        {types::DimensionValue::percent(50), types::DimensionValue::percent(50)}};
}

types::AnimatableValue<types::Scale> full_scale() {
    return types::Static<types::Scale>{
        {types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
}

types::AnimatableValue<double> number_or(AstReader& r, const std::optional<ast::AnimatableValue<double>>& v,
                                         double fallback) {
    return v ? r.f64(*v) : types::AnimatableValue<double>{types::Static<double>{fallback}};
}

StrokePosition stroke_position_from_ast(const std::optional<ast::StrokePosition>& p) {
    if (!p) return StrokePosition::Center;
    switch (*p) {
        case ast::StrokePosition::Inner: return StrokePosition::Inner;
        case ast::StrokePosition::Outer: return StrokePosition::Outer;
        case ast::StrokePosition::Center: break;
    }
    return StrokePosition::Center;
}

// A static width or height in whatever unit; keyframes or none give 0.
double static_length(const std::optional<ast::AnimatableValue<ast::DimensionValue>>& v) {
    if (!v) return 0;
    const ast::DimensionValue* d = v->static_value();
    return d != nullptr ? d->value : 0;
}

ShapeLayer shape_layer_from_ast(AstReader& r, const ast::ShapeNode& s) {
    ShapeLayer out;
    out.id = item_id_from_ast(r, s.id);
    out.name = s.name.value_or("");
    switch (s.shape_type) {
        case ast::ShapeType::Circle:
        case ast::ShapeType::Ellipse: out.shape_type = ShapeType::Ellipse; break;
        default: out.shape_type = ShapeType::Rectangle; break;
    }
    out.fill_color = s.color;
    if (s.stroke) {
        out.stroke = TextStroke{s.stroke->color.value_or("#000000"), s.stroke->width.value_or(0.0),
                                StrokePosition::Center};
    }
    out.position = s.position ? r.position(*s.position) : centred();
    out.width = static_length(s.width);
    out.height = static_length(s.height);
    out.opacity = number_or(r, s.opacity, 1.0);
    out.rotation = number_or(r, s.rotation, 0.0);
    return out;
}

std::optional<TextStroke> stroke_from_ast(const std::optional<ast::TextStroke>& stroke) {
    if (!stroke) return std::nullopt;
    return text_stroke_from_ast(*stroke);
}

TextLayer text_layer_from_ast(AstReader& r, const ast::TextNode& t) {
    TextLayer out;
    out.id = item_id_from_ast(r, t.id);
    out.name = t.name.value_or("");
    out.content = t.content;
    out.font_family = t.style.font.value_or("Arial");
    out.font_size = font_size_from_ast(t.style.size);
    out.font_color = t.style.color.value_or("#ffffff");
    out.bold = t.style.bold.value_or(false);
    out.italic = t.style.italic.value_or(false);
    out.text_align = text_align_from_ast(t.style.text_align);
    out.position = t.position ? r.position(*t.position) : centred();
    out.opacity = number_or(r, t.opacity, 1.0);
    out.scale = t.scale ? r.scale(*t.scale) : full_scale();
    out.rotation = number_or(r, t.rotation, 0.0);
    out.stroke = stroke_from_ast(t.style.stroke);
    out.shadow = text_shadow_from_ast(t.style.shadow);
    out.background = text_background_from_ast(t.style.background);
    out.box_width = t.box_width;
    out.box_height = t.box_height;
    return out;
}

}  // namespace

utils::Uuid item_id_from_ast(AstReader& r, const std::optional<std::string>& id) {
    if (!id) return utils::Uuid::v4();
    if (auto parsed = utils::Uuid::parse(*id)) return *parsed;
    r.fail(BridgeError::invalid_uuid(*id));
    return utils::Uuid{};
}

std::uint32_t font_size_from_ast(const std::optional<double>& size) {
    if (!size) return 48;
    const double scaled = std::round(*size / 1.6);
    if (std::isnan(scaled) || scaled < 1) return 1;
    return utils::truncate_saturating<std::uint32_t>(scaled);
}

TextStroke text_stroke_from_ast(const ast::TextStroke& stroke) {
    return TextStroke{stroke.color.value_or("#000000"), stroke.width.value_or(2.0),
                      stroke_position_from_ast(stroke.position)};
}

std::optional<TextShadow> text_shadow_from_ast(const std::optional<ast::TextShadow>& shadow) {
    if (!shadow) return std::nullopt;
    return TextShadow{shadow->color.value_or("#000000"), shadow->offset_x.value_or(2.0),
                      shadow->offset_y.value_or(2.0), shadow->blur.value_or(4.0)};
}

std::optional<TextBackground> text_background_from_ast(const std::optional<ast::TextBackground>& background) {
    if (!background) return std::nullopt;
    double radius = background->radius.value_or(0.0);
    if (!(radius >= 0)) radius = 0;  // negative and NaN alike
    return TextBackground{background->color.value_or("#000000"), background->padding.value_or(8.0), radius};
}

TextAlign text_align_from_ast(const std::optional<ast::TextAlign>& align) {
    if (!align) return TextAlign::Center;
    switch (*align) {
        case ast::TextAlign::Left: return TextAlign::Left;
        case ast::TextAlign::Right: return TextAlign::Right;
        case ast::TextAlign::Center: break;
    }
    return TextAlign::Center;
}

TextClip text_clip_from_ast(AstReader& r, const ast::TextNode& item, const utils::Uuid& track_id) {
    const ast::TextStyle& style = item.style;
    TextClip out;
    out.id = item_id_from_ast(r, item.id);
    out.track_id = track_id;
    out.timeline_in = r.time(item.in).value_or(types::Time{0, 1});
    out.timeline_out = r.time(item.out).value_or(types::Time{0, 1});
    out.content = item.content;
    out.font_family = style.font.value_or("Arial");
    out.font_size = font_size_from_ast(style.size);
    out.font_color = style.color.value_or("#ffffff");
    out.bold = style.bold.value_or(false);
    out.italic = style.italic.value_or(false);
    out.underline = style.underline.value_or(false);
    out.strikeout = style.strikeout.value_or(false);
    // Single precision beyond its range holds at the largest finite value.
    out.line_height = style.line_height ? utils::narrow_saturating(*style.line_height) : 1.0f;
    out.letter_spacing = style.letter_spacing ? utils::narrow_saturating(*style.letter_spacing) : 0.0f;
    if (style.font_weight && *style.font_weight <= std::numeric_limits<std::uint16_t>::max()) {
        out.font_weight = static_cast<std::uint16_t>(*style.font_weight);
    }
    out.text_align = text_align_from_ast(style.text_align);
    out.position = item.position ? r.position(*item.position) : centred();
    out.opacity = number_or(r, item.opacity, 1.0);
    out.scale = item.scale ? r.scale(*item.scale) : full_scale();
    out.rotation = number_or(r, item.rotation, 0.0);
    out.stroke = stroke_from_ast(style.stroke);
    for (const ast::TextStroke& s : style.extra_strokes) out.extra_strokes.push_back(text_stroke_from_ast(s));
    out.shadow = text_shadow_from_ast(style.shadow);
    out.background = text_background_from_ast(style.background);
    out.motion = motion_from_ast(style.motion);
    out.box_width = item.box_width;
    out.box_height = item.box_height;
    return out;
}

TitleLayer title_layer_from_ast(AstReader& r, const std::variant<ast::ShapeNode, ast::TextNode>& item) {
    if (const auto* shape = std::get_if<ast::ShapeNode>(&item)) return shape_layer_from_ast(r, *shape);
    return text_layer_from_ast(r, std::get<ast::TextNode>(item));
}

BridgeResult<TextClip> text_clip_from_ast(const ast::TextNode& item, const utils::Uuid& track_id) {
    AstReader r;
    auto out = text_clip_from_ast(r, item, track_id);
    return r.finish(std::move(out));
}

BridgeResult<TitleLayer> title_layer_from_ast(const std::variant<ast::ShapeNode, ast::TextNode>& item) {
    AstReader r;
    auto out = title_layer_from_ast(r, item);
    return r.finish(std::move(out));
}

}  // namespace tavik::bridge
