#include "effect_filters/ultra_key.hpp"

#include <array>
#include <string>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::UltraKey;
using mlt::timeline::UltraKeyControl;
using mlt::timeline::UltraKeySpec;

constexpr std::string_view kLabel = "Ultra Key parameter";

struct Control {
    std::string_view name;
    double Params::*value;
    UltraKeyControl UltraKeySpec::*control;
    ScalarRange range;
};

// Compile order; also the set of channels the keyer accepts.
constexpr std::array<Control, 16> kControls{{
    {"transparency", &Params::transparency, &UltraKeySpec::transparency, {0.0, 100.0}},
    {"highlight", &Params::highlight, &UltraKeySpec::highlight, {0.0, 100.0}},
    {"shadow", &Params::shadow, &UltraKeySpec::shadow, {0.0, 100.0}},
    {"tolerance", &Params::tolerance, &UltraKeySpec::tolerance, {0.0, 100.0}},
    {"pedestal", &Params::pedestal, &UltraKeySpec::pedestal, {0.0, 100.0}},
    {"choke", &Params::choke, &UltraKeySpec::choke, {0.0, 100.0}},
    {"soften", &Params::soften, &UltraKeySpec::soften, {0.0, 100.0}},
    {"contrast", &Params::contrast, &UltraKeySpec::contrast, {0.0, 100.0}},
    {"midpoint", &Params::midpoint, &UltraKeySpec::midpoint, {0.0, 100.0}},
    {"desaturate", &Params::desaturate, &UltraKeySpec::desaturate, {0.0, 50.0}},
    {"spill_range", &Params::spill_range, &UltraKeySpec::spill_range, {0.0, 100.0}},
    {"spill", &Params::spill, &UltraKeySpec::spill, {0.0, 100.0}},
    {"luma", &Params::luma, &UltraKeySpec::luma, {0.0, 100.0}},
    {"saturation", &Params::saturation, &UltraKeySpec::saturation, {0.0, 200.0}},
    {"hue", &Params::hue, &UltraKeySpec::hue, {-180.0, 180.0}},
    {"luminance", &Params::luminance, &UltraKeySpec::luminance, {0.0, 200.0}},
}};

bool is_ultra_key_channel(std::string_view key) {
    for (const auto& control : kControls) {
        if (control.name == key) return true;
    }
    return false;
}

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_ultra_key(const Params& params,
                                                                const types::AnimationMap& animations,
                                                                std::string_view context, ScalarTiming timing) {
    if (params.output > 2 || params.setting > 3) {
        return std::unexpected(invalid_timeline("Ultra Key output must be 0..=2 and setting 0..=3 (" +
                                                std::string(context) + ")"));
    }
    if (const auto* key = first_foreign_channel(animations, is_ultra_key_channel)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Ultra Key animation channel",
                                                           channel_context(context, *key));
    }
    // Stricter than the other effects' colours: no surrounding space.
    const auto key_color = parse_rrggbb(params.key_color);
    if (!key_color) return std::unexpected(bad_color("Ultra Key", params.key_color, context));

    UltraKeySpec spec;
    spec.output = params.output;
    spec.setting = params.setting;
    spec.key = *key_color;
    for (const auto& control : kControls) {
        auto compiled = compile_effect_parameter(animations, control.name, params.*control.value, kLabel, context,
                                                 control.range, timing);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        spec.*control.control = UltraKeyControl{compiled->value, std::move(compiled->curve)};
    }
    return mlt::timeline::video_filter::UltraKey{std::move(spec)};
}

}  // namespace tavik::mlt_engine::compiler
