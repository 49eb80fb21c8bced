#include "mlt_engine/compiler/lighting_effects.hpp"

#include <array>
#include <string>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::LightingEffects;
using Filter = mlt::timeline::video_filter::LightingEffects;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Lighting Effects parameter";

constexpr std::array<Field, 6> kFields{{
    {"center_x", &Params::center_x, &Filter::center_x, &Filter::center_x_automation, {0.0, 1.0}},
    {"center_y", &Params::center_y, &Filter::center_y, &Filter::center_y_automation, {0.0, 1.0}},
    {"intensity", &Params::intensity, &Filter::intensity, &Filter::intensity_automation, {0.0, 100.0}},
    {"angle", &Params::angle, &Filter::angle, &Filter::angle_automation, {0.0, 360.0}},
    {"distance", &Params::distance, &Filter::distance, &Filter::distance_automation, {0.0, 1.0}},
    {"ambient_level", &Params::ambient_level, &Filter::ambient_level, &Filter::ambient_level_automation,
     {0.0, 100.0}},
}};

// `what` names the colour in the message ("light color").
CompileResult<mlt::timeline::RgbColor> parse_color(const std::string& text, std::string_view what,
                                                   std::string_view context) {
    if (auto color = parse_trimmed_rrggbb(text)) return *color;
    return std::unexpected(bad_color("Lighting Effects " + std::string(what), text, context));
}

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_lighting_effects(const Params& params,
                                                                       const types::AnimationMap& animations,
                                                                       std::string_view context,
                                                                       ScalarTiming timing) {
    if (params.light_type > 2) {
        return std::unexpected(
            invalid_timeline("Lighting Effects light_type must be 0, 1, or 2 (" + std::string(context) + ")"));
    }
    auto table = compile_table_filter<Params, Filter>(kFields, "Lighting Effects animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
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
