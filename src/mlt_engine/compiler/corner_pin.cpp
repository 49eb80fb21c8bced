#include "mlt_engine/compiler/corner_pin.hpp"

#include <array>
#include <variant>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::CornerPin;
using Filter = mlt::timeline::video_filter::CornerPin;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Corner Pin parameter";
// Fractions of the source frame; corners may leave the frame by one frame
// width or height.
constexpr ScalarRange kCornerRange{-1.0, 2.0};

constexpr std::array<Field, 8> kFields{{
    {"upper_left_x", &Params::upper_left_x, &Filter::upper_left_x, &Filter::upper_left_x_automation, kCornerRange},
    {"upper_left_y", &Params::upper_left_y, &Filter::upper_left_y, &Filter::upper_left_y_automation, kCornerRange},
    {"upper_right_x", &Params::upper_right_x, &Filter::upper_right_x, &Filter::upper_right_x_automation,
     kCornerRange},
    {"upper_right_y", &Params::upper_right_y, &Filter::upper_right_y, &Filter::upper_right_y_automation,
     kCornerRange},
    {"lower_left_x", &Params::lower_left_x, &Filter::lower_left_x, &Filter::lower_left_x_automation, kCornerRange},
    {"lower_left_y", &Params::lower_left_y, &Filter::lower_left_y, &Filter::lower_left_y_automation, kCornerRange},
    {"lower_right_x", &Params::lower_right_x, &Filter::lower_right_x, &Filter::lower_right_x_automation,
     kCornerRange},
    {"lower_right_y", &Params::lower_right_y, &Filter::lower_right_y, &Filter::lower_right_y_automation,
     kCornerRange},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_corner_pin(const types::VideoEffectParams& effect_params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing) {
    const auto* params = std::get_if<Params>(&effect_params);
    if (params == nullptr) return unsupported<mlt::timeline::VideoFilterSpec>("Corner Pin parameters", context);
    const auto accepted = [](std::string_view key) { return is_control_name<Params, Filter>(kFields, key); };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Corner Pin animation channel",
                                                           channel_context(context, *key));
    }
    Filter filter;
    if (auto compiled = compile_control_fields<Params, Filter>(kFields, *params, animations, kLabel, context, timing,
                                                               filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    filter.edge_repeat = params->edge_repeat;
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
