#include "mlt_engine/flat_compiler/compiler_convert_ops.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_ops.hpp"
#include "effects/capabilities.hpp"
#include "assets/lut_presets.hpp"
#include "types/video_effect_kinds.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::compiler_convert_ops {

namespace ast = taviklang::ast;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::state::compiler_convert_ops";
constexpr double kEpsilon = 0x1p-52;

// The value converted with `map`: a static value, or every keyframe's value
// with its time and easing kept.
template <class Map>
ast::AnimatableValue<double> mapped(const types::AnimatableValue<double>& value, Map map) {
    ast::AnimatableValue<double> out = bridge::animatable_f64_to_ast(value);
    if (auto* fixed = std::get_if<0>(&out.value)) {
        *fixed = map(*fixed);
    } else {
        for (auto& key : std::get<1>(out.value).keyframes) key.value = map(key.value);
    }
    return out;
}

template <class Map>
std::optional<ast::AnimatableValue<double>> mapped(const std::optional<types::AnimatableValue<double>>& value,
                                                   Map map) {
    if (!value) return std::nullopt;
    return mapped(*value, map);
}

double unchanged(double v) { return v; }
double percent(double v) { return v / 100; }
double contrast_factor(double v) { return v / 100 + 1; }
double kelvin(double v) { return std::clamp(v * 55 + 6500, 1000.0, 40000.0); }

// A temperature slider at 0 throughout is no white-balance change at all.
bool temperature_is_neutral(const types::AnimatableValue<double>& value) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) return std::abs(fixed->value) <= kEpsilon;
    const auto& keys = std::get<types::Animated<double>>(value).keyframes;
    return std::ranges::all_of(keys, [](const types::Keyframe<double>& k) { return std::abs(k.value) <= kEpsilon; });
}

std::optional<ast::ColorWheelOps> tonal_wheel(const std::optional<types::ColorWheelValue>& wheel) {
    if (!wheel) return std::nullopt;
    return ast::ColorWheelOps{wheel->hue, wheel->saturation / 100, wheel->brightness / 100};
}

std::optional<ast::LGGWheel> lgg(const std::optional<types::ColorWheelValue>& wheel, LggWheelKind kind) {
    if (!wheel) return std::nullopt;
    return convert_lgg_wheel(*wheel, kind);
}

ast::CurvesOps convert_curves(const std::optional<types::RgbCurves>& rgb,
                              const std::optional<types::HueSatCurves>& hue_sat) {
    ast::CurvesOps curves;
    if (rgb) {
        curves.master = convert_rgb_curve_points(rgb->master.points);
        curves.red = convert_rgb_curve_points(rgb->red.points);
        curves.green = convert_rgb_curve_points(rgb->green.points);
        curves.blue = convert_rgb_curve_points(rgb->blue.points);
    }
    if (hue_sat) {
        curves.hue_vs_hue = bridge::hue_sat_curve_to_ast(hue_sat->hue_vs_hue);
        curves.hue_vs_sat = bridge::hue_sat_curve_to_ast(hue_sat->hue_vs_sat);
        curves.hue_vs_luma = bridge::hue_sat_curve_to_ast(hue_sat->hue_vs_luma);
        curves.lum_vs_sat = bridge::hue_sat_curve_to_ast(hue_sat->luma_vs_sat);
        curves.sat_vs_sat = bridge::hue_sat_curve_to_ast(hue_sat->sat_vs_sat);
    }
    return curves;
}

}  // namespace

ast::ColorOps convert_color_ops(const types::ColorOps& c) {
    ast::ColorOps out;
    out.brightness = mapped(c.brightness, percent);
    out.contrast = mapped(c.contrast, contrast_factor);
    out.saturation = mapped(c.saturation, percent);
    if (c.temperature && !temperature_is_neutral(*c.temperature)) out.temperature = mapped(*c.temperature, kelvin);
    out.tint = mapped(c.tint, unchanged);
    out.exposure = mapped(c.exposure, unchanged);
    if (c.highlights || c.shadows || c.whites || c.blacks) {
        out.tone = ast::ToneOps{mapped(c.highlights, unchanged), mapped(c.shadows, unchanged),
                                mapped(c.whites, unchanged), mapped(c.blacks, unchanged)};
    }
    out.shadows = tonal_wheel(c.shadow_color);
    out.midtones = tonal_wheel(c.midtone_color);
    out.highlights = tonal_wheel(c.highlight_color);
    out.lift = lgg(c.lift, LggWheelKind::Lift);
    out.gamma = lgg(c.gamma, LggWheelKind::Gamma);
    out.gain = lgg(c.gain, LggWheelKind::Gain);
    out.offset = lgg(c.offset, LggWheelKind::Offset);
    if (c.vignette) out.vignette = bridge::vignette_to_ast(*c.vignette);
    if (c.creative) out.creative = bridge::creative_to_ast(*c.creative);
    out.lut = c.input_lut;
    if (c.rgb_curves || c.hue_sat_curves) out.curves = convert_curves(c.rgb_curves, c.hue_sat_curves);
    if (c.hsl_secondary) out.hsl_select = bridge::hsl_secondary_to_ast(*c.hsl_secondary);
    out.masks.reserve(c.masks.size());
    for (const auto& mask : c.masks) out.masks.push_back(bridge::mask_to_ast(mask));
    return out;
}

ast::SpatialOps convert_spatial_ops(const types::SpatialOps& spatial) {
    // Outside a sequence-rate scope the bridge writes every key time as its
    // exact rational, which is what a segment needs.
    return bridge::spatial_ops_to_ast(spatial);
}

std::vector<ast::CurvePoint> convert_rgb_curve_points(const std::vector<types::CurvePoint>& points) {
    return bridge::canonical_rgb_curve_points(types::Curve{points});
}

std::optional<std::string> convert_input_lut(const std::optional<std::string>& lut) {
    if (!lut) return std::nullopt;
    const std::filesystem::path path(*lut);
    if (path.is_absolute()) return escape_ffmpeg_filter_arg(*lut);
    const std::optional<std::filesystem::path> preset = lut_presets::resolve(*lut);
    if (!preset) return std::nullopt;
    return escape_ffmpeg_filter_arg(utils::lossy_utf8(preset->string()));
}

std::string escape_ffmpeg_filter_arg(std::string_view text) {
    // One pass equals the replacements in turn (backslash first): no
    // replacement brings in a character that a later one looks for, except
    // the backslashes, whose own doubling has already happened.
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 4);
    for (const char ch : text) {
        switch (ch) {
            case '\\': out += R"(\\\\)"; break;
            case '\'': out += R"(\\\')"; break;
            case ':': out += R"(\\:)"; break;
            case ',': out += R"(\,)"; break;
            case '[': out += R"(\[)"; break;
            case ']': out += R"(\])"; break;
            case ';': out += R"(\;)"; break;
            default: out += ch; break;
        }
    }
    return out;
}

std::vector<ast::Effect> convert_effects(const std::vector<types::VideoEffect>& effects) {
    std::vector<ast::Effect> out;
    for (const auto& effect : effects) {
        if (!effect.enabled) continue;
        if (auto node = effects::effect_to_ir(effect.params, effect.animations)) {
            out.push_back(std::move(*node));
            continue;
        }
        log::warn(kLogTarget,
                  "Effect " + std::string(types::type_name(effect.params)) +
                      " has no engine IR mapping — silently skipping. UI catalog `supportLevel` should already "
                      "mark this as unsupported.");
    }
    return out;
}

}  // namespace tavik::state::compiler_convert_ops
