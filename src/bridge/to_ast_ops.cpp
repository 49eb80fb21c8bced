#include "bridge/to_ast_ops.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "bridge/bridge_support.hpp"
#include "bridge/sequence_rate.hpp"
#include "bridge/to_ast_anim.hpp"
#include "effects/capabilities.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;

namespace {

std::optional<ast::AnimatableValue<double>> f64(const std::optional<types::AnimatableValue<double>>& value) {
    if (!value) return std::nullopt;
    return animatable_f64_to_ast(*value);
}

// The larger of the value and `lo`, then the smaller of that and `hi`; not a
// number gives `lo`.
double clamp_range(double value, double lo, double hi) {
    if (std::isnan(value)) return lo;
    return std::min(std::max(value, lo), hi);
}

ast::ValueRange hsl_range(const types::HslRange& range, double hi) {
    return {clamp_range(range.center - range.range / 2, 0, hi), clamp_range(range.center + range.range / 2, 0, hi)};
}

ast::ColorWheelOps wheel(const types::ColorWheelValue& value) {
    return {value.hue, value.saturation, value.brightness};
}

ast::DimensionValue fraction_percent(double fraction) { return ast::DimensionValue::percent(fraction * 100); }

ast::Position point_position(double x, double y) { return {fraction_percent(x), fraction_percent(y)}; }

ast::MaskPathPoint path_point(const types::BezierPoint& p) {
    ast::MaskPathPoint out{point_position(p.x, p.y), std::nullopt, std::nullopt};
    // A missing handle reads back as (0, 0).
    if (p.in_x != 0 || p.in_y != 0) out.handle_in = point_position(p.in_x, p.in_y);
    if (p.out_x != 0 || p.out_y != 0) out.handle_out = point_position(p.out_x, p.out_y);
    return out;
}

std::vector<ast::MaskPathPoint> path_points(const types::BezierPath& path) {
    std::vector<ast::MaskPathPoint> out;
    out.reserve(path.size());
    for (const auto& p : path) out.push_back(path_point(p));
    return out;
}

ast::AnimatableValue<ast::DimensionValue> fixed_percent(double fraction) {
    return ast::AnimatableValue<ast::DimensionValue>::fixed(fraction_percent(fraction));
}

void set_box(ast::MaskNode& node, double x, double y, double width, double height) {
    node.x = fixed_percent(x);
    node.y = fixed_percent(y);
    node.width = fixed_percent(width);
    node.height = fixed_percent(height);
}

struct MaskShapeToAst {
    ast::MaskNode& node;
    void operator()(const types::mask_shape::Ellipse& e) const {
        node.shape.value = ast::MaskShape::Ellipse{};
        set_box(node, e.center_x - e.radius_x, e.center_y - e.radius_y, 2 * e.radius_x, 2 * e.radius_y);
    }
    void operator()(const types::mask_shape::Rect& r) const {
        node.shape.value = ast::MaskShape::Rectangle{};
        set_box(node, r.x, r.y, r.width, r.height);
    }
    void operator()(const types::mask_shape::FreeForm& f) const { node.shape.value = path_points(f.points); }
};

ast::AudioEffect audio_effect_to_ast(const types::AudioEffectParams& params) {
    const auto& v = params.values;
    switch (params.kind) {
        case types::AudioEffectKind::Eq3Band: return {ast::EqOps{v[0], v[1], v[2]}};
        case types::AudioEffectKind::Compressor: return {ast::CompressorOps{v[0], v[1], v[2], v[3]}};
        case types::AudioEffectKind::Limiter: return {ast::LimiterOps{v[0], v[1]}};
        case types::AudioEffectKind::Reverb: return {ast::ReverbOps{v[0], v[1], v[2], v[3]}};
        case types::AudioEffectKind::DeNoise: return {ast::AudioDenoiseOps{v[0]}};
        case types::AudioEffectKind::Gate: return {ast::GateOps{v[0], v[1], v[2], v[3]}};
        case types::AudioEffectKind::ParametricEq: return {ast::ParametricEqOps{v[0], v[1], v[2]}};
        case types::AudioEffectKind::DeEsser: return {ast::DeEsserOps{v[0], v[1], v[2], v[3]}};
    }
    return {ast::EqOps{v[0], v[1], v[2]}};
}

// The single-effect slot of the chain element's kind.
struct SetSlot {
    ast::AudioOps& ops;
    void operator()(const ast::EqOps& e) const { ops.eq = e; }
    void operator()(const ast::CompressorOps& e) const { ops.compressor = e; }
    void operator()(const ast::LimiterOps& e) const { ops.limiter = e; }
    void operator()(const ast::GateOps& e) const { ops.gate = e; }
    void operator()(const ast::ReverbOps& e) const { ops.reverb = e; }
    void operator()(const ast::ParametricEqOps& e) const { ops.parametric_eq = e; }
    void operator()(const ast::DeEsserOps& e) const { ops.de_esser = e; }
    void operator()(const ast::AudioDenoiseOps& e) const { ops.denoise = e; }
    void operator()(const ast::LoudnessOps& e) const { ops.loudness = e; }
};

}  // namespace

ast::SpatialOps spatial_ops_to_ast(const types::SpatialOps& spatial) {
    ast::SpatialOps out;
    if (spatial.crop) out.crop = animatable_crop_rect_to_ast(*spatial.crop);
    if (spatial.scale) out.scale = animatable_scale_to_ast(*spatial.scale);
    if (spatial.position) out.position = animatable_position_to_ast(*spatial.position);
    if (spatial.rotation) out.rotation = animatable_f64_to_ast(*spatial.rotation);
    if (spatial.anchor) out.anchor = animatable_position_to_ast(*spatial.anchor);
    return out;
}

std::vector<ast::CurvePoint> canonical_rgb_curve_points(const types::Curve& curve) {
    std::vector<ast::CurvePoint> points;
    points.reserve(curve.points.size());
    for (const auto& p : curve.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        points.push_back({std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0)});
    }
    std::ranges::stable_sort(points, [](const ast::CurvePoint& a, const ast::CurvePoint& b) {
        return std::strong_order(a.x, b.x) < 0;
    });
    std::vector<ast::CurvePoint> kept;
    kept.reserve(points.size());
    for (const auto& p : points) {
        if (!kept.empty() && std::floor(255 * p.x) == std::floor(255 * kept.back().x)) {
            kept.back() = p;
        } else {
            kept.push_back(p);
        }
    }
    return kept;
}

// A flat hue or saturation curve (every y at 0.5) changes nothing and is
// not written.
std::optional<ast::Curve> hue_sat_curve_to_ast(const types::Curve& curve) {
    const bool shaped = std::ranges::any_of(
        curve.points, [](const types::CurvePoint& p) { return std::abs(p.y - 0.5) > kEpsilon; });
    if (!shaped) return std::nullopt;
    ast::Curve out;
    out.reserve(curve.points.size());
    for (const auto& p : curve.points) out.push_back({p.x, p.y});
    return out;
}

ast::VignetteOps vignette_to_ast(const types::Vignette& v) {
    return ast::VignetteOps{f64(v.amount), f64(v.midpoint), f64(v.roundness), f64(v.feather)};
}

ast::CreativeOps creative_to_ast(const types::Creative& k) {
    const auto tint = [](const types::LumetriTint& value) {
        return ast::LumetriTintOps{f64(value.hue), f64(value.saturation)};
    };
    ast::CreativeOps creative{k.look,          f64(k.intensity), f64(k.faded_film), f64(k.sharpen),
                              f64(k.vibrance), f64(k.saturation), std::nullopt,     std::nullopt};
    if (k.shadow_tint) creative.shadow_tint = tint(*k.shadow_tint);
    if (k.highlight_tint) creative.highlight_tint = tint(*k.highlight_tint);
    return creative;
}

ast::HslSelectOps hsl_secondary_to_ast(const types::HslSecondary& h) {
    return ast::HslSelectOps{hsl_range(h.hue, 360), hsl_range(h.saturation_range, 100), hsl_range(h.luminance, 100),
                             ast::HslAdjust{h.hue_shift, h.saturation / 100 + 1, h.lightness / 100}};
}

ast::ColorOps color_ops_to_ast(const types::ColorOps& c) {
    ast::ColorOps out;
    out.brightness = f64(c.brightness);
    out.contrast = f64(c.contrast);
    out.saturation = f64(c.saturation);
    out.temperature = f64(c.temperature);
    out.tint = f64(c.tint);
    out.exposure = f64(c.exposure);
    out.lut = c.input_lut;
    if (c.highlights || c.shadows || c.whites || c.blacks) {
        out.tone = ast::ToneOps{f64(c.highlights), f64(c.shadows), f64(c.whites), f64(c.blacks)};
    }
    if (c.vignette) out.vignette = vignette_to_ast(*c.vignette);
    if (c.creative) out.creative = creative_to_ast(*c.creative);
    if (c.shadow_color) out.shadows = wheel(*c.shadow_color);
    if (c.midtone_color) out.midtones = wheel(*c.midtone_color);
    if (c.highlight_color) out.highlights = wheel(*c.highlight_color);
    if (c.hsl_secondary) out.hsl_select = hsl_secondary_to_ast(*c.hsl_secondary);
    if (c.rgb_curves || c.hue_sat_curves) {
        ast::CurvesOps curves;
        if (const auto& rgb = c.rgb_curves) {
            curves.master = canonical_rgb_curve_points(rgb->master);
            curves.red = canonical_rgb_curve_points(rgb->red);
            curves.green = canonical_rgb_curve_points(rgb->green);
            curves.blue = canonical_rgb_curve_points(rgb->blue);
        }
        if (const auto& hs = c.hue_sat_curves) {
            curves.hue_vs_sat = hue_sat_curve_to_ast(hs->hue_vs_sat);
            curves.hue_vs_hue = hue_sat_curve_to_ast(hs->hue_vs_hue);
            curves.hue_vs_luma = hue_sat_curve_to_ast(hs->hue_vs_luma);
            curves.lum_vs_sat = hue_sat_curve_to_ast(hs->luma_vs_sat);
            curves.sat_vs_sat = hue_sat_curve_to_ast(hs->sat_vs_sat);
        }
        out.curves = std::move(curves);
    }
    out.masks.reserve(c.masks.size());
    for (const auto& mask : c.masks) out.masks.push_back(mask_to_ast(mask));
    return out;
}

ast::AudioOps audio_effects_to_audio_ops(const types::AnimatableValue<double>& volume,
                                         const std::vector<types::AudioEffect>& audio_effects) {
    ast::AudioOps out;
    const auto* fixed = std::get_if<types::Static<double>>(&volume);
    if (!fixed || !(std::abs(fixed->value - 1) < kEpsilon)) out.volume = animatable_f64_to_ast(volume);
    for (const auto& effect : audio_effects) {
        if (!effect.enabled) continue;
        ast::AudioEffect element = audio_effect_to_ast(effect.params);
        std::visit(SetSlot{out}, element.ops);
        out.effects_chain.push_back(std::move(element));
    }
    return out;
}

std::vector<ast::Effect> video_effects_to_ast(const std::vector<types::VideoEffect>& effects) {
    std::vector<ast::Effect> out;
    for (const auto& effect : effects) {
        if (!effect.enabled) continue;
        if (auto node = effects::effect_to_ir(effect.params, effect.animations)) out.push_back(std::move(*node));
    }
    return out;
}

ast::MaskNode mask_to_ast(const types::Mask& mask) {
    ast::MaskNode node;
    std::visit(MaskShapeToAst{node}, mask.shape);
    const auto& p = mask.params;
    if (p.feather != 0) node.feather = ast::AnimatableValue<double>::fixed(p.feather);
    if (p.expansion != 0) node.expansion = ast::AnimatableValue<double>::fixed(p.expansion);
    if (std::abs(p.opacity - 1) >= kEpsilon) node.opacity = ast::AnimatableValue<double>::fixed(p.opacity);
    if (p.inverted) node.invert = true;
    switch (p.blend_mode) {
        case types::MaskBlendMode::Add: break;
        case types::MaskBlendMode::Subtract: node.mode = ast::MaskMode::Subtract; break;
        case types::MaskBlendMode::Intersect: node.mode = ast::MaskMode::Intersect; break;
    }
    if (mask.path_keyframes) {
        ast::KeyframeTrack<std::vector<ast::MaskPathPoint>> track;
        for (const auto& k : mask.path_keyframes->keyframes) {
            track.keyframes.push_back(
                {time_to_ast(k.time), path_points(k.value), to_ast_easing(k.easing), std::nullopt, std::nullopt});
        }
        node.path_keyframes = std::move(track);
    }
    return node;
}

ast::TextStroke text_stroke_to_ast(const types::clip::TextStroke& stroke) {
    ast::TextStroke out{stroke.color, stroke.width, std::nullopt};
    if (stroke.position == types::clip::StrokePosition::Inner) out.position = ast::StrokePosition::Inner;
    if (stroke.position == types::clip::StrokePosition::Outer) out.position = ast::StrokePosition::Outer;
    return out;
}

}  // namespace tavik::bridge
