#include "effect_filters/channel_mixer.hpp"

#include <array>

#include "effect_filters/effect_parameters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using MixerParams = types::effect_kind::ChannelMixer;
using MixerFilter = mlt::timeline::video_filter::ChannelMixer;
using MixerField = ControlField<MixerParams, MixerFilter>;

constexpr std::string_view kMixerLabel = "Channel Mixer contribution";

constexpr std::array<MixerField, 3> kMixerFields{{
    {"red_red", &MixerParams::red_red, &MixerFilter::red_red, {-200.0, 200.0}},
    {"red_green", &MixerParams::red_green, &MixerFilter::red_green, {-200.0, 200.0}},
    {"red_blue", &MixerParams::red_blue, &MixerFilter::red_blue, {-200.0, 200.0}},
}};

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_channel_mixer(
    const MixerParams& params, const types::AnimationMap& animations, std::string_view context, ScalarTiming timing) {
    using Result = std::optional<mlt::timeline::VideoFilterSpec>;
    auto table = compile_table_filter<MixerParams, MixerFilter>(kMixerFields, "Channel Mixer animation channel",
                                                                kMixerLabel, params, animations, context, timing);
    if (!table) return std::unexpected(std::move(table.error()));
    MixerFilter& filter = *table;
    const bool animated = filter.red_red.curve || filter.red_green.curve || filter.red_blue.curve;
    // Red from red alone is the picture as it is (-0 counts as 0).
    if (!animated && filter.red_red.value == 100.0 && filter.red_green.value == 0.0 && filter.red_blue.value == 0.0) {
        return Result{};
    }
    return Result{std::move(filter)};
}

}  // namespace tavik::mlt_engine::compiler
