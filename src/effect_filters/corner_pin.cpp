#include "effect_filters/corner_pin.hpp"

#include <array>
#include <variant>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using CornerPinParams = types::effect_kind::CornerPin;
using CornerPinFilter = mlt::timeline::video_filter::CornerPin;
using CornerPinField = ControlField<CornerPinParams, CornerPinFilter>;

constexpr std::string_view kCornerPinLabel = "Corner Pin parameter";
// Fractions of the source frame; corners may leave the frame by one frame
// width or height.
constexpr ScalarRange kCornerRange{-1.0, 2.0};

constexpr std::array<CornerPinField, 8> kCornerPinFields{{
    {"upper_left_x", &CornerPinParams::upper_left_x, &CornerPinFilter::upper_left_x, kCornerRange},
    {"upper_left_y", &CornerPinParams::upper_left_y, &CornerPinFilter::upper_left_y, kCornerRange},
    {"upper_right_x", &CornerPinParams::upper_right_x, &CornerPinFilter::upper_right_x, kCornerRange},
    {"upper_right_y", &CornerPinParams::upper_right_y, &CornerPinFilter::upper_right_y, kCornerRange},
    {"lower_left_x", &CornerPinParams::lower_left_x, &CornerPinFilter::lower_left_x, kCornerRange},
    {"lower_left_y", &CornerPinParams::lower_left_y, &CornerPinFilter::lower_left_y, kCornerRange},
    {"lower_right_x", &CornerPinParams::lower_right_x, &CornerPinFilter::lower_right_x, kCornerRange},
    {"lower_right_y", &CornerPinParams::lower_right_y, &CornerPinFilter::lower_right_y, kCornerRange},
}};

}  // namespace

CompileResult<mlt::timeline::VideoFilterSpec> compile_corner_pin(const types::VideoEffectParams& effect_params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing) {
    const auto* params = std::get_if<CornerPinParams>(&effect_params);
    if (params == nullptr) return unsupported<mlt::timeline::VideoFilterSpec>("Corner Pin parameters", context);
    const auto accepted = [](std::string_view key) {
        return is_control_name<CornerPinParams, CornerPinFilter>(kCornerPinFields, key);
    };
    if (const auto* key = first_foreign_channel(animations, accepted)) {
        return unsupported<mlt::timeline::VideoFilterSpec>("Corner Pin animation channel",
                                                           channel_context(context, *key));
    }
    CornerPinFilter filter;
    if (auto compiled = compile_control_fields<CornerPinParams, CornerPinFilter>(
            kCornerPinFields, *params, animations, kCornerPinLabel, context, timing, filter);
        !compiled) {
        return std::unexpected(std::move(compiled.error()));
    }
    filter.edge_repeat = params->edge_repeat;
    return filter;
}

}  // namespace tavik::mlt_engine::compiler
