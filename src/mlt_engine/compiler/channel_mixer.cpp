#include "mlt_engine/compiler/channel_mixer.hpp"

#include <array>

#include "mlt_engine/compiler/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Params = types::effect_kind::ChannelMixer;
using Filter = mlt::timeline::video_filter::ChannelMixer;
using Field = ControlField<Params, Filter>;

constexpr std::string_view kLabel = "Channel Mixer contribution";

constexpr std::array<Field, 3> kFields{{
    {"red_red", &Params::red_red, &Filter::red_red, &Filter::red_red_automation, {-200.0, 200.0}},
    {"red_green", &Params::red_green, &Filter::red_green, &Filter::red_green_automation, {-200.0, 200.0}},
    {"red_blue", &Params::red_blue, &Filter::red_blue, &Filter::red_blue_automation, {-200.0, 200.0}},
}};

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_channel_mixer(
    const Params& params, const types::AnimationMap& animations, std::string_view context, ScalarTiming timing) {
    using Result = std::optional<mlt::timeline::VideoFilterSpec>;
    auto table = compile_table_filter<Params, Filter>(kFields, "Channel Mixer animation channel", kLabel, params,
                                                      animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    Filter& filter = *table;
    const bool animated = filter.red_red_automation || filter.red_green_automation || filter.red_blue_automation;
    // Red from red alone is the picture as it is (-0 counts as 0).
    if (!animated && filter.red_red == 100.0 && filter.red_green == 0.0 && filter.red_blue == 0.0) return Result{};
    return Result{std::move(filter)};
}

}  // namespace tavik::mlt_engine::compiler
