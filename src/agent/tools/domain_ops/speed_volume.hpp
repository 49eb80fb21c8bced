#pragma once
// The playback rate and gain tools of the agent. `set_clip_speed` is one
// SetClipSpeed (the editor decides the new length and what it collides
// with); `set_clip_volume` is one SetClipVolume followed by a report of what
// the clip now sounds like: its gain in dB and the loudness of its source
// range at that gain, or why it is not heard at all.

#include <optional>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::executor {

inline constexpr std::string_view kVolumeLevelsBasis =
    "this clip's source range at its clip gain, before clip effects, track and master";

// 20·log10(volume) to one decimal, halves away from zero; nothing for 0 or
// a value whose gain is not finite.
std::optional<double> volume_gain_db(double volume);

// `set_clip_speed`: "invalid clip_id: {}", "speed must be positive, got {}";
// answers Applied::json.
runtime::Task<ToolOutcome> run_set_clip_speed(ToolCall call);

// `set_clip_volume`: "invalid clip_id: {}", "volume must be >= 0, got {}";
// answers {"clip_count","gain_db","levels","levels_unavailable",
// "linked_audio_clip_id","ok","volume"} (the clip's members only when it is
// found again as a media clip). A level measurement never fails the call.
runtime::Task<ToolOutcome> run_set_clip_volume(ToolCall call);

}  // namespace tavik::commands::agent_tools::executor
