#include "effect_filters/drop_shadow.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::DropShadow;
using Filter = mlt::timeline::video_filter::DropShadow;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Drop Shadow parameter";

constexpr std::array<Field, 4> kFields{{
    {"direction", &Params::direction, &Filter::direction, {0.0, 360.0}},
    {"distance", &Params::distance, &Filter::distance, {0.0, 200.0}},
    {"softness", &Params::softness, &Filter::softness, {0.0, 100.0}},
    {"opacity", &Params::opacity, &Filter::opacity, {0.0, 100.0}},
}};

CompileResult<mlt::timeline::RgbColor> parse_color(const std::string& text, std::string_view context) {
    if (auto color = parse_trimmed_rrggbb(text)) return *color;
    return std::unexpected(bad_color("Drop Shadow", text, context));
}

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_drop_shadow(const Params& params,
                                                                  const types::AnimationMap& animations,
                                                                  std::string_view context, ScalarTiming timing) {
    auto table = compile_table_filter<Params, Filter>(kFields, "Drop Shadow animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
    auto color = parse_color(params.color, context);
    if (!color) return std::unexpected(std::move(color.error()));
    filter.color = *color;
    filter.shadow_only = params.shadow_only;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
