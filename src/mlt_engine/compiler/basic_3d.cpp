#include "mlt_engine/compiler/basic_3d.hpp"

#include <array>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::Basic3D;
using Filter = mlt::timeline::video_filter::Basic3d;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Basic 3D parameter";

// Angles in degrees; a thousand turns either way is far beyond any real use
// but keeps keyframed spins free.
constexpr std::array<Field, 3> kFields{{
    {"tilt", &Params::tilt, &Filter::tilt, &Filter::tilt_automation, {-360000.0, 360000.0}},
    {"swivel", &Params::swivel, &Filter::swivel, &Filter::swivel_automation, {-360000.0, 360000.0}},
    {"distance", &Params::distance, &Filter::distance, &Filter::distance_automation, {0.0, 10000.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_basic_3d(const Params& params,
                                                               const types::AnimationMap& animations,
                                                               std::string_view context, ScalarTiming timing) {
    const auto accepted = [](std::string_view key) { return is_control_name<Params, Filter>(kFields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Basic 3D animation channel",
                                                           channel_context(context, *key));
    }
    Filter filter;
    if (auto compiled = compile_control_fields<Params, Filter>(kFields, params, animations, kLabel, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    filter.specular_highlight = params.specular_highlight;
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
