#pragma once
// What the Source playback commands answer the page, in the key order the
// page reads: the status of the native loop, a frame the page pulled itself
// and the audio levels that come with both (always written, null without).

#include <cstdint>
#include <optional>

#include "preview/monitors/source/native_loop.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::metal_preview::source {

struct SourceAudioLevelsReply {
    double left_peak_db = 0;
    double right_peak_db = 0;
    double left_rms_db = 0;
    double right_rms_db = 0;
};

struct SourcePlaybackStatusReply {
    double time_secs = 0;
    bool at_end = false;
    std::uint64_t frames_presented = 0;
    bool native_active = false;
    double worst_gap_ms = 0;
    std::uint32_t gaps_over_100ms = 0;
    std::optional<SourceAudioLevelsReply> audio_levels;
};

struct SourcePlaybackPullReply {
    double time_secs = 0;
    bool at_end = false;
    bool fresh = false;
    std::optional<SourceAudioLevelsReply> audio_levels;
};

std::optional<SourceAudioLevelsReply> levels_reply(const std::optional<SourceAudioLevels>& levels);
SourcePlaybackStatusReply status_reply(const SourcePlaybackStatus& status);
// From a pulled state: its position, at-end flag and levels; fresh when it
// carried a frame.
SourcePlaybackPullReply pull_reply(const SourcePull& pulled);

}  // namespace tavik::commands::metal_preview::source

namespace tavik::json {

template <>
struct Codec<commands::metal_preview::source::SourceAudioLevelsReply>
    : Record<commands::metal_preview::source::SourceAudioLevelsReply, "SourceAudioLevelsReply"> {
    using T = commands::metal_preview::source::SourceAudioLevelsReply;
    static constexpr auto fields = std::tuple{
        field<"leftPeakDb">(&T::left_peak_db),
        field<"rightPeakDb">(&T::right_peak_db),
        field<"leftRmsDb">(&T::left_rms_db),
        field<"rightRmsDb">(&T::right_rms_db),
    };
};

template <>
struct Codec<commands::metal_preview::source::SourcePlaybackStatusReply>
    : Record<commands::metal_preview::source::SourcePlaybackStatusReply, "SourcePlaybackStatusReply"> {
    using T = commands::metal_preview::source::SourcePlaybackStatusReply;
    static constexpr auto fields = std::tuple{
        field<"timeSecs">(&T::time_secs),
        field<"atEnd">(&T::at_end),
        field<"framesPresented">(&T::frames_presented),
        field<"nativeActive">(&T::native_active),
        field<"worstGapMs">(&T::worst_gap_ms),
        field<"gapsOver100ms">(&T::gaps_over_100ms),
        field<"audioLevels">(&T::audio_levels),
    };
};

template <>
struct Codec<commands::metal_preview::source::SourcePlaybackPullReply>
    : Record<commands::metal_preview::source::SourcePlaybackPullReply, "SourcePlaybackPullReply"> {
    using T = commands::metal_preview::source::SourcePlaybackPullReply;
    static constexpr auto fields = std::tuple{
        field<"timeSecs">(&T::time_secs),
        field<"atEnd">(&T::at_end),
        field<"fresh">(&T::fresh),
        field<"audioLevels">(&T::audio_levels),
    };
};

}  // namespace tavik::json

// Compiled once, in playback_reply.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::source::SourceAudioLevelsReply);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::source::SourcePlaybackStatusReply);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::source::SourcePlaybackPullReply);
