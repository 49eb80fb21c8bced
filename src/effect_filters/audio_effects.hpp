#pragma once
// A clip's audio effects as the render contract's audio filters: every
// number checked against the range its filter accepts (never clamped),
// decibels made linear gains and seconds milliseconds where the filter
// wants them, the three-band equaliser spread into peaking bands, and
// effects that would leave the sound unchanged left out.

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/audio_effect.hpp"
#include "types/clip/media.hpp"

namespace tavik::mlt_engine::compiler {

using AudioFilterList = std::vector<mlt::timeline::AudioFilterSpec>;

// The enabled effects in list order; `clip_id` is the context of every
// error. The first failing check ends the chain.
std::expected<AudioFilterList, MltCompileError> compile_audio_effect_chain(
    std::span<const types::AudioEffect> effects, std::string_view clip_id);

// The track compiler's entry: the clip's `audio_effects` under its id.
std::expected<AudioFilterList, MltCompileError> compile_audio_filters(const types::clip::Clip& clip);

}  // namespace tavik::mlt_engine::compiler
