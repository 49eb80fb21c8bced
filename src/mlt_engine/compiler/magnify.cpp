#include "mlt_engine/compiler/magnify.hpp"

#include <array>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::Magnify;
using Filter = mlt::timeline::video_filter::Magnify;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Magnify parameter";

constexpr std::array<Field, 5> kFields{{
    {"center_x", &Params::center_x, &Filter::center_x, &Filter::center_x_automation, {0.0, 1.0}},
    {"center_y", &Params::center_y, &Filter::center_y, &Filter::center_y_automation, {0.0, 1.0}},
    {"magnification", &Params::magnification, &Filter::magnification, &Filter::magnification_automation,
     {1.0, 10.0}},
    {"size", &Params::size, &Filter::size, &Filter::size_automation, {1.0, 1000.0}},
    {"feather", &Params::feather, &Filter::feather, &Filter::feather_automation, {0.0, 50.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_magnify(const Params& params,
                                                              const types::AnimationMap& animations,
                                                              std::string_view context, ScalarTiming timing) {
    auto table = compile_table_filter<Params, Filter>(kFields, "Magnify animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
    // Shape 1 is the square loupe; every other number draws the round one.
    filter.shape = params.shape == 1 ? 1 : 0;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
