#pragma once
// The program audio calls of the playback loop over the program graph
// session, with the playback's texts for their failures.

#include <cstdint>

#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::mlt_engine::session {
class MltSessionManager;
}

namespace tavik::commands::metal_preview::program::playback::worker {

using mlt_engine::session::MltSessionManager;

Result<AudioPoll> session_audio_status_within(const MltSessionManager& session, const AudioTarget& target,
                                              Nanos budget);
Result<bool> session_pause_audio(const MltSessionManager& session, const AudioTarget& target);
Result<bool> session_resume_audio(const MltSessionManager& session, const AudioTarget& target, std::uint32_t frame);
// False when the audio transaction of `start_token` no longer owns the audio.
Result<bool> session_stop_audio(const MltSessionManager& session, const AudioTarget& target,
                                std::uint64_t start_token);

}  // namespace tavik::commands::metal_preview::program::playback::worker
