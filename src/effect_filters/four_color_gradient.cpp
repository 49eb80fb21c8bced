#include "effect_filters/four_color_gradient.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::FourColorGradient;
using Filter = mlt::timeline::video_filter::FourColorGradient;
using mlt::timeline::FourColorGradientPointSpec;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Four Color Gradient parameter";
constexpr ScalarRange kPointRange{0.0, 1.0};
constexpr ScalarRange kChannelRange{0.0, 255.0};

struct PointParams {
    double Params::*x;
    double Params::*y;
    std::string Params::*color;
};

constexpr std::array<PointParams, 4> kPoints{{
    {&Params::point_1_x, &Params::point_1_y, &Params::color_1},
    {&Params::point_2_x, &Params::point_2_y, &Params::color_2},
    {&Params::point_3_x, &Params::point_3_y, &Params::color_3},
    {&Params::point_4_x, &Params::point_4_y, &Params::color_4},
}};

constexpr std::array<Field, 3> kMixFields{{
    {"blend", &Params::blend, &Filter::blend, {0.0, 100.0}},
    {"jitter", &Params::jitter, &Filter::jitter, {0.0, 100.0}},
    {"opacity", &Params::opacity, &Filter::opacity, {0.0, 100.0}},
}};

// blend, jitter, opacity, point_N_x, point_N_y and color_N_r/g/b for N 1..4.
bool is_channel_name(std::string_view key) {
    if (key == "blend" || key == "jitter" || key == "opacity") return true;
    if (key.size() == 9 && key.starts_with("point_") && key[6] >= '1' && key[6] <= '4' && key[7] == '_') {
        return key[8] == 'x' || key[8] == 'y';
    }
    if (key.size() == 9 && key.starts_with("color_") && key[6] >= '1' && key[6] <= '4' && key[7] == '_') {
        return key[8] == 'r' || key[8] == 'g' || key[8] == 'b';
    }
    return false;
}

// A validated channel value in 0..=255, rounded half away from zero.
std::uint8_t channel_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

CompileResult<FourColorGradientPointSpec> compile_point(const Params& params, const types::AnimationMap& animations,
                                                        std::string_view context, ScalarTiming timing,
                                                        std::size_t index) {
    const auto& names = kPoints[index];
    const std::string number = std::to_string(index + 1);
    const std::string point = "point_" + number;
    FourColorGradientPointSpec spec;

    auto x = compile_effect_parameter(animations, point + "_x", params.*names.x, kLabel, context, kPointRange, timing);
    if (!x) return std::unexpected(std::move(x.error()));
    spec.x = std::move(*x);
    auto y = compile_effect_parameter(animations, point + "_y", params.*names.y, kLabel, context, kPointRange, timing);
    if (!y) return std::unexpected(std::move(y.error()));
    spec.y = std::move(*y);

    const std::string& color_text = params.*names.color;
    const auto color = parse_trimmed_rrggbb(color_text);
    if (!color) return std::unexpected(bad_color("Four Color Gradient", color_text, context));

    // The colour's bytes are the static values of three channel controls,
    // so each channel can be keyframed on its own.
    const std::string channel = "color_" + number + "_";
    struct Channel {
        char suffix;
        std::uint8_t byte;
        std::uint8_t mlt::timeline::RgbColor::*out;
        mlt::timeline::OptionalCurve FourColorGradientPointSpec::*automation;
    };
    const std::array<Channel, 3> channels{{
        {'r', color->red, &mlt::timeline::RgbColor::red, &FourColorGradientPointSpec::red_automation},
        {'g', color->green, &mlt::timeline::RgbColor::green, &FourColorGradientPointSpec::green_automation},
        {'b', color->blue, &mlt::timeline::RgbColor::blue, &FourColorGradientPointSpec::blue_automation},
    }};
    for (const auto& c : channels) {
        auto compiled = compile_effect_parameter(animations, channel + c.suffix, static_cast<double>(c.byte), kLabel,
                                                 context, kChannelRange, timing);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        spec.color.*c.out = channel_byte(compiled->value);
        spec.*c.automation = std::move(compiled->curve);
    }
    return spec;
}

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_four_color_gradient(const Params& params,
                                                                          const types::AnimationMap& animations,
                                                                          std::string_view context,
                                                                          ScalarTiming timing) {
    if (const auto* key = first_foreign_channel(animations, is_channel_name)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Four Color Gradient animation channel",
                                                           channel_context(context, *key));
    }
    if (params.blending_mode > 22) {
        return std::unexpected(
            invalid_timeline("Four Color Gradient blend mode must be 0..=22 (" + std::string(context) + ")"));
    }
    Filter filter;
    for (std::size_t index = 0; index < kPoints.size(); ++index) {
        auto point = compile_point(params, animations, context, timing, index);
        if (!point) return std::unexpected(std::move(point.error()));
        filter.points[index] = std::move(*point);
    }
    if (auto mixed = compile_control_fields<Params, Filter>(kMixFields, params, animations, kLabel, context, timing,
                                                            filter);
        !mixed) {
        return std::unexpected(std::move(mixed.error()));
    }
    filter.blending_mode = params.blending_mode;
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
