// Video and audio effects of a clip; grades and masks are in from_ast_effects.cpp.

#include <algorithm>
#include <cmath>
#include <string>

#include "bridge/from_ast_effects.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::bridge {

namespace {

namespace kind = types::effect_kind;

// How many of the effect's sharpen units one unit of the text's amount is.
constexpr double kSharpenTextScale = 20;

// The static value, else the first key's, else `fallback`: the model's
// effect parameters are plain numbers.
double first_value(const std::optional<ast::AnimatableValue<double>>& v, double fallback) {
    if (!v) return fallback;
    if (const double* d = v->static_value()) return *d;
    const auto& keys = v->track()->keyframes;
    return keys.empty() ? fallback : keys.front().value;
}

// strength × 10 to a whole radius, halves away from zero. Below 0 (and NaN)
// is 0; beyond the 32-bit range it holds at the largest radius.
std::uint32_t median_radius(const std::optional<double>& strength) {
    if (!strength) return 2;
    const double s = std::isnan(*strength) ? 0.0 : std::max(*strength, 0.0);
    return utils::truncate_saturating<std::uint32_t>(std::round(s * 10));
}

std::string text_or(const std::optional<std::string>& v, const char* fallback) {
    return v ? *v : std::string(fallback);
}

using Refusal = const char*;
using Out = std::variant<types::VideoEffectParams, Refusal>;

Out refuse(Refusal name) { return Out(std::in_place_index<1>, name); }
Out params_of(types::VideoEffectParams params) { return Out(std::in_place_index<0>, std::move(params)); }

struct EffectParams {
    // The model's parameters, or the name an unsupported kind is refused with.
    Out operator()(const ast::BlurOps& o) const {
        return params_of(kind::GaussianBlur{first_value(o.radius, 5)});
    }
    Out operator()(const ast::SharpenOps& o) const {
        // The text writes the amount at a twentieth of the effect's scale
        // (effect_to_ir); read it back at the effect's, so a cycle through
        // the text keeps it.
        if (!o.amount) return params_of(kind::Sharpen{50});
        return params_of(kind::Sharpen{first_value(o.amount, 2.5) * kSharpenTextScale});
    }
    Out operator()(const ast::DenoiseOps& o) const {
        return params_of(kind::Median{median_radius(o.strength)});
    }
    Out operator()(const ast::VignetteEffectOps&) const {
        return refuse("vignette");
    }
    Out operator()(const ast::GrainOps&) const { return refuse("grain"); }
    Out operator()(const ast::GlowOps&) const { return refuse("glow"); }
    Out operator()(const ast::LumaKeyOps&) const {
        return refuse("luma_key");
    }
    Out operator()(const ast::DistortionOps& o) const {
        if (o.distortion_type != ast::DistortionType::Wave) return refuse("distortion");
        return params_of(kind::Wave{o.amount.value_or(10), o.frequency.value_or(1)});
    }
    Out operator()(const ast::EchoOps&) const { return refuse("echo"); }
    Out operator()(const ast::ChromaticAberrationOps&) const {
        return refuse("chromatic_aberration");
    }
    Out operator()(const ast::SelectiveFocusOps&) const {
        return refuse("selective_focus");
    }
    Out operator()(const ast::FilmLookOps&) const {
        return refuse("film_look");
    }
    Out operator()(const ast::DropShadowOps& o) const {
        kind::DropShadow p;
        p.color = text_or(o.color, "#000000");
        p.direction = o.direction.value_or(135);
        p.distance = o.distance.value_or(5);
        p.softness = o.softness.value_or(5);
        p.opacity = o.opacity.value_or(75);
        p.shadow_only = o.shadow_only.value_or(false);
        return params_of(std::move(p));
    }
    Out operator()(const ast::TintOps& o) const {
        return params_of(kind::Tint{text_or(o.map_black, "#000000"), text_or(o.map_white, "#FFFFFF"),
                          o.amount.value_or(100)});
    }
    Out operator()(const ast::TrackMatteKeyOps& o) const {
        kind::TrackMatteKey p;
        p.matte = o.matte_track.value_or(0);
        p.composite = o.composite_mode == ast::MatteType::Luma ? 1 : 0;
        p.reverse = o.reverse.value_or(false);
        return params_of(std::move(p));
    }
    Out operator()(const ast::MagnifyOps& o) const {
        kind::Magnify p;
        p.center_x = o.center_x.value_or(0.5);
        p.center_y = o.center_y.value_or(0.5);
        p.magnification = o.magnification.value_or(2);
        p.size = o.size.value_or(100);
        p.feather = o.feather.value_or(0);
        p.shape = o.shape == ast::MagnifyShape::Square ? 1 : 0;
        return params_of(std::move(p));
    }
    Out operator()(const ast::LevelsOps& o) const {
        kind::Level p;
        p.input_black = o.input_black.value_or(0);
        p.input_white = o.input_white.value_or(255);
        p.gamma = o.gamma.value_or(1);
        p.output_black = o.output_black.value_or(0);
        p.output_white = o.output_white.value_or(255);
        p.red_input_black = o.red_input_black;
        p.red_input_white = o.red_input_white;
        p.red_gamma = o.red_gamma;
        p.red_output_black = o.red_output_black;
        p.red_output_white = o.red_output_white;
        p.green_input_black = o.green_input_black;
        p.green_input_white = o.green_input_white;
        p.green_gamma = o.green_gamma;
        p.green_output_black = o.green_output_black;
        p.green_output_white = o.green_output_white;
        p.blue_input_black = o.blue_input_black;
        p.blue_input_white = o.blue_input_white;
        p.blue_gamma = o.blue_gamma;
        p.blue_output_black = o.blue_output_black;
        p.blue_output_white = o.blue_output_white;
        return params_of(std::move(p));
    }
    Out operator()(const ast::CornerPinOps& o) const {
        kind::CornerPin p;
        p.edge_repeat = false;
        p.upper_left_x = o.upper_left_x.value_or(0);
        p.upper_left_y = o.upper_left_y.value_or(0);
        p.upper_right_x = o.upper_right_x.value_or(1);
        p.upper_right_y = o.upper_right_y.value_or(0);
        p.lower_left_x = o.lower_left_x.value_or(0);
        p.lower_left_y = o.lower_left_y.value_or(1);
        p.lower_right_x = o.lower_right_x.value_or(1);
        p.lower_right_y = o.lower_right_y.value_or(1);
        return params_of(std::move(p));
    }
    Out operator()(const ast::LensFlareOps& o) const {
        kind::LensFlare p;
        p.center_x = o.center_x.value_or(0.5);
        p.center_y = o.center_y.value_or(0.5);
        p.brightness = o.brightness.value_or(100);
        p.lens_type = static_cast<std::uint32_t>(o.lens_type.value_or(ast::LensFlareType::Zoom50_300mm));
        return params_of(std::move(p));
    }
    Out operator()(const ast::ColorKeyOps& o) const {
        kind::ColorKey p;
        p.key_color = text_or(o.key_color, "#00FF00");
        p.tolerance = o.tolerance ? *o.tolerance * 100 : 25;
        p.edge_thin = o.edge_thin.value_or(0);
        p.edge_feather = o.edge_feather ? *o.edge_feather * 10 : 0;
        return params_of(std::move(p));
    }
    Out operator()(const ast::MosaicOps& o) const {
        return params_of(kind::Mosaic{o.horizontal_blocks.value_or(30), o.vertical_blocks.value_or(30),
                            o.sharp_colors.value_or(true)});
    }
    Out operator()(const ast::LightingEffectsOps& o) const {
        kind::LightingEffects p;
        p.center_x = o.light_x.value_or(0.5);
        p.center_y = o.light_y.value_or(0.5);
        p.intensity = o.light_intensity.value_or(50);
        p.angle = o.light_angle.value_or(0);
        p.distance = o.light_distance.value_or(0.5);
        p.color = text_or(o.light_color, "#FFFFFF");
        p.ambient_color = text_or(o.ambient_color, "#FFFFFF");
        p.ambient_level = o.ambient_level.value_or(25);
        p.light_type = static_cast<std::uint32_t>(o.light_type.value_or(ast::LightType::Spot));
        return params_of(std::move(p));
    }
};

types::AudioEffectParams audio_params(types::AudioEffectKind k, std::array<double, 4> values) {
    types::AudioEffectParams p;
    p.kind = k;
    p.values = values;
    return p;
}

struct AudioParams {
    using Result = std::optional<types::AudioEffectParams>;
    using K = types::AudioEffectKind;
    Result operator()(const ast::EqOps& o) const {
        return audio_params(K::Eq3Band, {o.low.value_or(0), o.mid.value_or(0), o.high.value_or(0), 0});
    }
    Result operator()(const ast::CompressorOps& o) const {
        return audio_params(K::Compressor, {o.threshold.value_or(-20), o.ratio.value_or(4),
                                            o.attack.value_or(0.01), o.release.value_or(0.1)});
    }
    Result operator()(const ast::LimiterOps& o) const {
        return audio_params(K::Limiter, {o.ceiling.value_or(-1), o.release.value_or(50), 0, 0});
    }
    Result operator()(const ast::GateOps& o) const {
        return audio_params(K::Gate, {o.threshold.value_or(-40), o.range.value_or(-80),
                                      o.attack.value_or(1), o.release.value_or(50)});
    }
    Result operator()(const ast::ReverbOps& o) const {
        return audio_params(K::Reverb, {o.in_gain.value_or(0.8), o.out_gain.value_or(0.9),
                                        o.delay_ms.value_or(60), o.decay.value_or(0.4)});
    }
    Result operator()(const ast::ParametricEqOps& o) const {
        return audio_params(K::ParametricEq,
                            {o.frequency.value_or(1000), o.q.value_or(1), o.gain_db.value_or(0), 0});
    }
    Result operator()(const ast::DeEsserOps& o) const {
        return audio_params(K::DeEsser, {o.frequency.value_or(6000), o.q.value_or(2),
                                         o.reduction_db.value_or(6), o.threshold_db.value_or(-20)});
    }
    Result operator()(const ast::AudioDenoiseOps& o) const {
        return audio_params(K::DeNoise, {o.strength.value_or(0.5), 0, 0, 0});
    }
    Result operator()(const ast::LoudnessOps&) const { return std::nullopt; }
};

template <class Ops>
void add_slot(std::vector<types::AudioEffect>& out, const std::optional<Ops>& slot) {
    if (!slot) return;
    if (auto params = AudioParams{}(*slot)) out.push_back(new_audio_effect(*params));
}

}  // namespace

std::optional<types::VideoEffect> video_effect_from_ast(AstReader& r, const ast::Effect& effect) {
    auto params = std::visit(EffectParams{}, effect.ops);
    if (const Refusal* name = std::get_if<Refusal>(&params)) {
        r.fail(BridgeError::unsupported_video_effect(*name));
        return std::nullopt;
    }
    types::VideoEffect out;
    out.id = utils::Uuid::v4();
    out.enabled = true;
    out.params = std::move(std::get<types::VideoEffectParams>(params));
    return out;
}

BridgeResult<types::VideoEffect> video_effect_from_ast(const ast::Effect& effect) {
    AstReader r;
    auto out = video_effect_from_ast(r, effect);
    if (!out) return std::unexpected(*r.error());
    return std::move(*out);
}

std::vector<types::VideoEffect> video_effects_from_ast(AstReader& r, const std::vector<ast::Effect>& effects) {
    std::vector<types::VideoEffect> out;
    out.reserve(effects.size());
    for (const ast::Effect& e : effects) {
        auto converted = video_effect_from_ast(r, e);
        if (!converted) break;
        out.push_back(std::move(*converted));
    }
    return out;
}

std::optional<types::AudioEffectParams> audio_effect_params_from_ast(const ast::AudioEffect& effect) {
    return std::visit(AudioParams{}, effect.ops);
}

types::AudioEffect new_audio_effect(types::AudioEffectParams params) {
    types::AudioEffect out;
    out.id = utils::Uuid::v4();
    out.enabled = true;
    out.params = params;
    return out;
}

ClipAudio audio_effects_from_audio_ops(AstReader& r, const ast::AudioOps& ops) {
    ClipAudio out;
    out.volume = ops.volume ? r.f64(*ops.volume) : types::AnimatableValue<double>{types::Static<double>{1.0}};
    if (!ops.effects_chain.empty()) {
        for (const ast::AudioEffect& e : ops.effects_chain) {
            if (auto params = audio_effect_params_from_ast(e)) out.effects.push_back(new_audio_effect(*params));
        }
        return out;
    }
    add_slot(out.effects, ops.eq);
    add_slot(out.effects, ops.compressor);
    add_slot(out.effects, ops.limiter);
    add_slot(out.effects, ops.denoise);
    add_slot(out.effects, ops.gate);
    add_slot(out.effects, ops.reverb);
    add_slot(out.effects, ops.parametric_eq);
    add_slot(out.effects, ops.de_esser);
    return out;
}

BridgeResult<ClipAudio> audio_effects_from_audio_ops(const ast::AudioOps& ops) {
    AstReader r;
    auto out = audio_effects_from_audio_ops(r, ops);
    return r.finish(std::move(out));
}

}  // namespace tavik::bridge
