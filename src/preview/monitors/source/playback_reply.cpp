#include "preview/monitors/source/playback_reply.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::metal_preview::source {

std::optional<SourceAudioLevelsReply> levels_reply(const std::optional<SourceAudioLevels>& levels) {
    if (!levels) return std::nullopt;
    return SourceAudioLevelsReply{levels->left_peak_db, levels->right_peak_db, levels->left_rms_db,
                                  levels->right_rms_db};
}

SourcePlaybackStatusReply status_reply(const SourcePlaybackStatus& status) {
    return SourcePlaybackStatusReply{status.position,     status.at_end,          status.frames_presented,
                                     status.native_active, status.worst_gap_ms,   status.gaps_over_100ms,
                                     levels_reply(status.audio_levels)};
}

SourcePlaybackPullReply pull_reply(const SourcePull& pulled) {
    return SourcePlaybackPullReply{pulled.sample.position, pulled.sample.ended, pulled.frame.has_value(),
                                   levels_reply(pulled.sample.levels)};
}

}  // namespace tavik::commands::metal_preview::source

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::source::SourceAudioLevelsReply);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::source::SourcePlaybackStatusReply);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::source::SourcePlaybackPullReply);
