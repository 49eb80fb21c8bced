#include "mlt_engine/compiler/lens_flare.hpp"

#include <array>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::LensFlare;
using Filter = mlt::timeline::video_filter::LensFlare;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Lens Flare parameter";

constexpr std::array<Field, 3> kFields{{
    {"center_x", &Params::center_x, &Filter::center_x, &Filter::center_x_automation, {0.0, 1.0}},
    {"center_y", &Params::center_y, &Filter::center_y, &Filter::center_y_automation, {0.0, 1.0}},
    {"brightness", &Params::brightness, &Filter::brightness, &Filter::brightness_automation, {0.0, 300.0}},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_lens_flare(const Params& params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing) {
    const auto accepted = [](std::string_view key) { return is_control_name<Params, Filter>(kFields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Lens Flare animation channel",
                                                           channel_context(context, *key));
    }
    Filter filter;
    if (auto compiled = compile_control_fields<Params, Filter>(kFields, params, animations, kLabel, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    // An unknown lens type draws the first lens rather than failing the
    // whole render.
    filter.lens_type = params.lens_type == 1 || params.lens_type == 2 ? params.lens_type : 0;
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
