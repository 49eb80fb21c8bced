#include "effect_filters/lighting_effects.hpp"

#include <array>
#include <string>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using LightingParams = types::effect_kind::LightingEffects;
using LightingFilter = mlt::timeline::video_filter::LightingEffects;
using LightingField = ControlField<LightingParams, LightingFilter>;

constexpr std::string_view kLightingLabel = "Lighting Effects parameter";

constexpr std::array<LightingField, 6> kLightingFields{{
    {"center_x", &LightingParams::center_x, &LightingFilter::center_x, {0.0, 1.0}},
    {"center_y", &LightingParams::center_y, &LightingFilter::center_y, {0.0, 1.0}},
    {"intensity", &LightingParams::intensity, &LightingFilter::intensity, {0.0, 100.0}},
    {"angle", &LightingParams::angle, &LightingFilter::angle, {0.0, 360.0}},
    {"distance", &LightingParams::distance, &LightingFilter::distance, {0.0, 1.0}},
    {"ambient_level", &LightingParams::ambient_level, &LightingFilter::ambient_level, {0.0, 100.0}},
}};

// `what` names the colour in the message ("light color").
CompileResult<mlt::timeline::RgbColor> parse_color(const std::string& text, std::string_view what,
                                                   std::string_view context) {
    if (auto color = parse_trimmed_rrggbb(text)) return *color;
    return std::unexpected(bad_color("Lighting Effects " + std::string(what), text, context));
}

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_lighting_effects(const LightingParams& params,
                                                                       const types::AnimationMap& animations,
                                                                       std::string_view context,
                                                                       ScalarTiming timing) {
    if (params.light_type > 2) {
        return std::unexpected(
            invalid_timeline("Lighting Effects light_type must be 0, 1, or 2 (" + std::string(context) + ")"));
    }
    auto table = compile_table_filter<LightingParams, LightingFilter>(
        kLightingFields, "Lighting Effects animation channel", kLightingLabel, params, animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    LightingFilter& filter = *table;
    auto light = parse_color(params.color, "light color", context);
    if (!light) return std::unexpected(std::move(light.error()));
    auto ambient = parse_color(params.ambient_color, "ambient color", context);
    if (!ambient) return std::unexpected(std::move(ambient.error()));
    filter.color = *light;
    filter.ambient = *ambient;
    filter.light_type = params.light_type;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
