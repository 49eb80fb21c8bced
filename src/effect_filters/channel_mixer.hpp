#pragma once
// Channel Mixer: the red output as percentages of red, green and blue.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// Nothing for the static identity mix 100/0/0.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_channel_mixer(
    const types::effect_kind::ChannelMixer& params, const types::AnimationMap& animations,
    std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
