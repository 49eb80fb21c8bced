#include "effect_filters/lens_flare.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::LensFlare;
using Filter = mlt::timeline::video_filter::LensFlare;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Lens Flare parameter";

constexpr std::array<Field, 3> kFields{{
    {"center_x", &Params::center_x, &Filter::center_x, {0.0, 1.0}},
    {"center_y", &Params::center_y, &Filter::center_y, {0.0, 1.0}},
    {"brightness", &Params::brightness, &Filter::brightness, {0.0, 300.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_lens_flare(const Params& params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing) {
    auto table = compile_table_filter<Params, Filter>(kFields, "Lens Flare animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
    // An unknown lens type draws the first lens rather than failing the
    // whole render.
    filter.lens_type = params.lens_type == 1 || params.lens_type == 2 ? params.lens_type : 0;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
