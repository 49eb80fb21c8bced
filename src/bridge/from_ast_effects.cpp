// Grades, transforms and masks; the effects are in from_ast_effects_av.cpp.

#include "bridge/from_ast_effects.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/lgg_wheel.hpp"
#include "bridge/to_ast_ops.hpp"

namespace tavik::bridge {

namespace {

namespace grade = state::compiler_convert_ops;

types::ColorWheelValue wheel_from_ast(const ast::ColorWheelOps& w) {
    return {w.hue.value_or(0), w.saturation.value_or(0), w.brightness.value_or(0)};
}

std::optional<types::ColorWheelValue> lgg_from_ast(const std::optional<ast::LGGWheel>& w,
                                                   grade::LggWheelKind index) {
    if (!w) return std::nullopt;
    return grade::lgg_wheel_to_value(*w, index);
}

types::LumetriTint tint_from_ast(AstReader& r, const ast::LumetriTintOps& t) {
    return {r.f64(t.hue), r.f64(t.saturation)};
}

types::Curve copy_curve(const ast::Curve& points) {
    types::Curve out;
    out.points.reserve(points.size());
    for (const ast::CurvePoint& p : points) out.points.push_back({p.x, p.y});
    return out;
}

types::HslRange hsl_range(const std::optional<ast::ValueRange>& range, double low, double high) {
    if (range) {
        low = range->low;
        high = range->high;
    }
    return {(low + high) / 2, std::abs(high - low), 0};
}

types::HslSecondary hsl_from_ast(const ast::HslSelectOps& s) {
    types::HslSecondary out;
    out.hue = hsl_range(s.hue_range, 0, 360);
    out.saturation_range = hsl_range(s.saturation_range, 0, 100);
    out.luminance = hsl_range(s.lightness_range, 0, 100);
    out.denoise = 0;
    out.blur = 0;
    if (s.adjust) {
        // The text gives saturation as a factor and lightness as a fraction;
        // the model holds both as percentage changes.
        out.hue_shift = s.adjust->hue.value_or(0);
        out.saturation = s.adjust->saturation ? (*s.adjust->saturation - 1) * 100 : 0;
        out.lightness = s.adjust->lightness ? *s.adjust->lightness * 100 : 0;
    }
    return out;
}

void curves_from_ast(const ast::CurvesOps& c, types::ColorOps& out) {
    out.rgb_curves = types::RgbCurves{rgb_curve_from_engine(c.master), rgb_curve_from_engine(c.red),
                                      rgb_curve_from_engine(c.green), rgb_curve_from_engine(c.blue)};
    if (!c.hue_vs_hue && !c.hue_vs_sat && !c.hue_vs_luma && !c.lum_vs_sat && !c.sat_vs_sat) return;
    types::HueSatCurves hs = types::HueSatCurves::neutral();
    if (c.hue_vs_hue) hs.hue_vs_hue = copy_curve(*c.hue_vs_hue);
    if (c.hue_vs_sat) hs.hue_vs_sat = copy_curve(*c.hue_vs_sat);
    if (c.hue_vs_luma) hs.hue_vs_luma = copy_curve(*c.hue_vs_luma);
    if (c.lum_vs_sat) hs.luma_vs_sat = copy_curve(*c.lum_vs_sat);
    if (c.sat_vs_sat) hs.sat_vs_sat = copy_curve(*c.sat_vs_sat);
    out.hue_sat_curves = std::move(hs);
}

// Only a value written without keyframes counts; percent is a fraction of
// the frame, pixels stay as they are.
double static_coordinate(const std::optional<ast::AnimatableValue<ast::DimensionValue>>& v) {
    if (!v) return 0;
    const ast::DimensionValue* d = v->static_value();
    if (d == nullptr) return 0;
    return d->unit == ast::DimensionValue::Unit::Percent ? d->value / 100 : d->value;
}

double coordinate(const ast::DimensionValue& d) {
    return d.unit == ast::DimensionValue::Unit::Percent ? d.value / 100 : d.value;
}

double static_number(const std::optional<ast::AnimatableValue<double>>& v, double fallback) {
    if (!v) return fallback;
    const double* d = v->static_value();
    return d != nullptr ? *d : fallback;
}

types::BezierPoint path_point_from_ast(const ast::MaskPathPoint& p) {
    types::BezierPoint out;
    out.x = coordinate(p.position.x);
    out.y = coordinate(p.position.y);
    if (p.handle_in) {
        out.in_x = coordinate(p.handle_in->x);
        out.in_y = coordinate(p.handle_in->y);
    }
    if (p.handle_out) {
        out.out_x = coordinate(p.handle_out->x);
        out.out_y = coordinate(p.handle_out->y);
    }
    return out;
}

types::BezierPath path_from_ast(const std::vector<ast::MaskPathPoint>& points) {
    types::BezierPath out;
    out.reserve(points.size());
    for (const ast::MaskPathPoint& p : points) out.push_back(path_point_from_ast(p));
    return out;
}

types::KeyframeTrack<types::BezierPath> path_keyframes_from_ast(
    AstReader& r, const ast::KeyframeTrack<std::vector<ast::MaskPathPoint>>& track) {
    types::KeyframeTrack<types::BezierPath> out;
    out.keyframes.reserve(track.keyframes.size());
    for (const auto& k : track.keyframes) {
        out.keyframes.push_back({r.time(k.time), path_from_ast(k.value), AstReader::easing(k.easing)});
    }
    return out;
}

types::MaskShape mask_shape_from_ast(const ast::MaskNode& node) {
    const double x = static_coordinate(node.x);
    const double y = static_coordinate(node.y);
    const double width = static_coordinate(node.width);
    const double height = static_coordinate(node.height);
    const auto& shape = node.shape.value;
    if (std::holds_alternative<ast::MaskShape::Ellipse>(shape)) {
        return types::mask_shape::Ellipse{x + width / 2, y + height / 2, width / 2, height / 2};
    }
    if (std::holds_alternative<ast::MaskShape::Rectangle>(shape)) {
        return types::mask_shape::Rect{x, y, width, height};
    }
    if (const auto* path = std::get_if<ast::MaskShape::Path>(&shape)) {
        return types::mask_shape::FreeForm{path_from_ast(*path), true};
    }
    // A source mask covers the whole frame.
    return types::mask_shape::Rect{0, 0, 1, 1};
}

types::MaskBlendMode mask_blend_from_ast(const std::optional<ast::MaskMode>& mode) {
    if (!mode) return types::MaskBlendMode::Add;
    switch (*mode) {
        case ast::MaskMode::Subtract: return types::MaskBlendMode::Subtract;
        case ast::MaskMode::Intersect: return types::MaskBlendMode::Intersect;
        default: return types::MaskBlendMode::Add;
    }
}

}  // namespace

types::Curve rgb_curve_from_engine(const std::optional<ast::Curve>& points) {
    if (!points) return types::Curve{{{0, 0}, {1, 1}}};
    return copy_curve(canonical_rgb_curve_points(copy_curve(*points)));
}

types::ColorOps color_ops_from_ast(AstReader& r, const ast::ColorOps& ops) {
    types::ColorOps out;
    out.brightness = r.f64(ops.brightness);
    out.contrast = r.f64(ops.contrast);
    out.saturation = r.f64(ops.saturation);
    out.temperature = r.f64(ops.temperature);
    out.tint = r.f64(ops.tint);
    out.exposure = r.f64(ops.exposure);
    if (ops.tone) {
        out.highlights = r.f64(ops.tone->highlights);
        out.shadows = r.f64(ops.tone->shadows);
        out.whites = r.f64(ops.tone->whites);
        out.blacks = r.f64(ops.tone->blacks);
    }
    if (ops.shadows) out.shadow_color = wheel_from_ast(*ops.shadows);
    if (ops.midtones) out.midtone_color = wheel_from_ast(*ops.midtones);
    if (ops.highlights) out.highlight_color = wheel_from_ast(*ops.highlights);
    out.lift = lgg_from_ast(ops.lift, grade::LggWheelKind::Lift);
    out.gamma = lgg_from_ast(ops.gamma, grade::LggWheelKind::Gamma);
    out.gain = lgg_from_ast(ops.gain, grade::LggWheelKind::Gain);
    out.offset = lgg_from_ast(ops.offset, grade::LggWheelKind::Offset);
    if (ops.vignette) {
        const ast::VignetteOps& v = *ops.vignette;
        out.vignette = types::Vignette{r.f64(v.amount), r.f64(v.midpoint), r.f64(v.roundness),
                                       r.f64(v.feather)};
    }
    if (ops.creative) {
        const ast::CreativeOps& c = *ops.creative;
        types::Creative creative;
        creative.look = c.look;
        creative.intensity = r.f64(c.intensity);
        creative.faded_film = r.f64(c.faded_film);
        creative.sharpen = r.f64(c.sharpen);
        creative.vibrance = r.f64(c.vibrance);
        creative.saturation = r.f64(c.saturation);
        if (c.shadow_tint) creative.shadow_tint = tint_from_ast(r, *c.shadow_tint);
        if (c.highlight_tint) creative.highlight_tint = tint_from_ast(r, *c.highlight_tint);
        out.creative = std::move(creative);
    }
    out.input_lut = ops.lut;
    if (ops.curves) curves_from_ast(*ops.curves, out);
    if (ops.hsl_select) out.hsl_secondary = hsl_from_ast(*ops.hsl_select);
    out.masks.reserve(ops.masks.size());
    for (const ast::MaskNode& m : ops.masks) out.masks.push_back(mask_from_ast(r, m));
    return out;
}

types::SpatialOps spatial_ops_from_ast(AstReader& r, const ast::SpatialOps& ops) {
    types::SpatialOps out;
    if (ops.position) out.position = r.position(*ops.position);
    if (ops.scale) out.scale = r.scale(*ops.scale);
    out.rotation = r.f64(ops.rotation);
    if (ops.anchor) out.anchor = r.position(*ops.anchor);
    if (ops.crop) out.crop = r.crop(*ops.crop);
    return out;
}

types::Mask mask_from_ast(AstReader& r, const ast::MaskNode& node) {
    types::Mask out;
    out.id = utils::Uuid::v4();
    out.shape = mask_shape_from_ast(node);
    out.params.feather = static_number(node.feather, 0);
    out.params.expansion = static_number(node.expansion, 0);
    out.params.opacity = static_number(node.opacity, 1.0);
    out.params.inverted = node.invert.value_or(false);
    out.params.blend_mode = mask_blend_from_ast(node.mode);
    if (node.path_keyframes) out.path_keyframes = path_keyframes_from_ast(r, *node.path_keyframes);
    return out;
}

BridgeResult<types::ColorOps> color_ops_from_ast(const ast::ColorOps& ops) {
    AstReader r;
    auto out = color_ops_from_ast(r, ops);
    return r.finish(std::move(out));
}

BridgeResult<types::SpatialOps> spatial_ops_from_ast(const ast::SpatialOps& ops) {
    AstReader r;
    auto out = spatial_ops_from_ast(r, ops);
    return r.finish(std::move(out));
}

BridgeResult<types::Mask> mask_from_ast(const ast::MaskNode& node) {
    AstReader r;
    auto out = mask_from_ast(r, node);
    return r.finish(std::move(out));
}

}  // namespace tavik::bridge
