#include "effect_filters/basic_3d.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::Basic3D;
using Filter = mlt::timeline::video_filter::Basic3d;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Basic 3D parameter";

// Angles in degrees; a thousand turns either way is far beyond any real use
// but keeps keyframed spins free.
constexpr std::array<Field, 3> kFields{{
    {"tilt", &Params::tilt, &Filter::tilt, {-360000.0, 360000.0}},
    {"swivel", &Params::swivel, &Filter::swivel, {-360000.0, 360000.0}},
    {"distance", &Params::distance, &Filter::distance, {0.0, 10000.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_basic_3d(const Params& params,
                                                               const types::AnimationMap& animations,
                                                               std::string_view context, ScalarTiming timing) {
    auto table = compile_table_filter<Params, Filter>(kFields, "Basic 3D animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
    filter.specular_highlight = params.specular_highlight;
    return std::move(filter);
}

}  // namespace tavik::mlt_engine::compiler
