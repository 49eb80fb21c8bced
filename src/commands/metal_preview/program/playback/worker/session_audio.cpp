#include "commands/metal_preview/program/playback/worker/session_audio.hpp"

#include <string>

#include "mlt_engine/session/session_manager.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

namespace ms = mlt_engine::session;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

Result<utils::Uuid> sequence_uuid(const AudioTarget& target) {
    auto id = utils::Uuid::parse(target.sequence_id);
    if (!id) return std::unexpected(playback_error("invalid sequence_id: not a UUID: " + target.sequence_id));
    return *id;
}

ms::GraphOptions options_of(const AudioTarget& target) {
    ms::GraphOptions options;
    options.options.use_proxies = target.proxy;
    options.options.effects = target.effects;
    return options;
}

}  // namespace

Result<AudioPoll> session_audio_status_within(const MltSessionManager& session, const AudioTarget& target,
                                              Nanos budget) {
    auto id = sequence_uuid(target);
    if (!id) return std::unexpected(id.error());
    auto status = session.audio_status_with_options_within(*id, target.revision, options_of(target), budget);
    if (!status) {
        if (std::holds_alternative<ms::session_error::Busy>(status.error().kind())) return AudioPoll{AudioBusy{}};
        return std::unexpected(playback_error(status.error().message()));
    }
    if (!*status) {
        return std::unexpected(playback_error("MLT program audio is not running for sequence " + target.sequence_id +
                                              " revision " + std::to_string(target.revision)));
    }
    const ms::MltAudioStatus& s = **status;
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
    auto id = sequence_uuid(target);
    if (!id) return std::unexpected(id.error());
    auto paused = session.pause_audio_with_options(*id, target.revision, options_of(target));
    if (!paused) return std::unexpected(playback_error("MLT program audio pause failed: " + paused.error().message()));
    return *paused;
}

Result<bool> session_resume_audio(const MltSessionManager& session, const AudioTarget& target, std::uint32_t frame) {
    auto id = sequence_uuid(target);
    if (!id) return std::unexpected(id.error());
    auto resumed = session.resume_audio_with_options(*id, target.revision, frame, options_of(target));
    if (!resumed) {
        return std::unexpected(playback_error("MLT program audio resume failed: " + resumed.error().message()));
    }
    return *resumed;
}

Result<bool> session_stop_audio(const MltSessionManager& session, const AudioTarget& target,
                                std::uint64_t start_token) {
    auto id = sequence_uuid(target);
    if (!id) return std::unexpected(id.error());
    ms::AudioStopGuard guard;
    guard.transaction_id = start_token;
    auto stopped = session.stop_audio_checked(*id, target.revision, options_of(target), guard);
    if (!stopped) return std::unexpected(playback_error("MLT program audio stop failed: " + stopped.error().message()));
    return *stopped;
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
