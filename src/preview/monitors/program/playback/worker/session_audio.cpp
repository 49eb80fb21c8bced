#include "preview/monitors/program/playback/worker/session_audio.hpp"

#include <string>

#include "preview/monitors/program/mlt_audio.hpp"
#include "mlt_engine/session/session_manager.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

namespace ms = mlt_engine::session;

// The loop names the audio by its own target; the program audio layer
// fixes the rest of the graph's options and the error texts.
mlt_audio::ProgramAudioKey key_of(const AudioTarget& target) {
    return {target.sequence_id, target.revision, static_cast<std::uint8_t>(target.proxy ? 1 : 0), target.effects};
}

}  // namespace

Result<AudioPoll> session_audio_status_within(const MltSessionManager& session, const AudioTarget& target,
                                              Nanos budget) {
    auto state = mlt_audio::program_audio_status_within(session, key_of(target), budget);
    if (!state) return std::unexpected(state.error());
    if (std::holds_alternative<mlt_audio::ProgramAudioBusy>(*state)) return AudioPoll{AudioBusy{}};
    const ms::MltAudioStatus& s = std::get<ms::MltAudioStatus>(*state);
    ProgramAudioStatus out;
    out.levels = {s.levels.left_peak_db, s.levels.right_peak_db, s.levels.left_rms_db, s.levels.right_rms_db};
    out.position_secs = s.position_seconds;
    out.position_frames = s.position_frame;
    out.draining = s.draining;
    out.ended = s.at_end;
    out.stopped = !s.playing && !s.at_end && !s.draining;
    out.output_failed = s.output_failed;
    return AudioPoll{out};
}

Result<bool> session_pause_audio(const MltSessionManager& session, const AudioTarget& target) {
    return mlt_audio::pause_program_audio(session, key_of(target));
}

Result<bool> session_resume_audio(const MltSessionManager& session, const AudioTarget& target, std::uint32_t frame) {
    return mlt_audio::resume_program_audio(session, key_of(target), frame);
}

Result<bool> session_stop_audio(const MltSessionManager& session, const AudioTarget& target,
                                std::uint64_t start_token) {
    return mlt_audio::stop_program_audio(session, key_of(target), start_token, std::nullopt);
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
