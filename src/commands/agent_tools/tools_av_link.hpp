#pragma once
// How the agent's tools pair a video lane with the audio lane that carries
// its sound: by lane number in the track names ("V2" with "A2"), else by
// position among the tracks of each type.

#include <cstdint>
#include <optional>
#include <string_view>

#include "types/sequence.hpp"
#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_av_link {

// The lane number of a track name for `letter`: the trimmed name starts with
// the letter (either case), and the trimmed rest is a decimal number from 1
// to 4294967295 with an optional leading "+". Nothing otherwise.
std::optional<std::uint32_t> lane_number(std::string_view name, char letter);

// The audio track paired with `video_track` (one of the sequence's video
// tracks): the first audio track with the same lane number for "A" as the
// video track has for "V"; else the audio track at the video track's
// position among the video tracks; else nothing.
std::optional<utils::Uuid> corresponding_audio_track(const types::Sequence& sequence,
                                                     const types::Track& video_track);

}  // namespace tavik::commands::agent_tools::tools_av_link
