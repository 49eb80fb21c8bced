#pragma once
// The program audio a cached graph carries besides its playback: the tail
// timer, the last committed replacement and the replacement in progress.
// Owned by the graph worker's thread, like the graph itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "tavik-mlt/timeline/audio_playback.hpp"

namespace tavik::mlt_engine::session {

namespace audio_replacement {
// The graph already had a playback: activation moves it instead of
// replacing it.
struct StagedOverExisting {
    bool was_playing = false;
    std::uint32_t target_frame = 0;
};
// The graph had none: a playback prepared ahead, waiting outside the graph
// so that activation only has to start it.
struct StagedNew {
    mlt::timeline::AudioPlayback playback;
    std::uint32_t target_frame = 0;
};
// Audible, waiting for commit or rollback.
struct Activated {
    bool new_audio_started = false;
    bool was_playing = false;
    std::uint32_t previous_frame = 0;
};
}  // namespace audio_replacement

struct PendingAudioReplacement {
    std::uint64_t transaction_id = 0;
    std::variant<audio_replacement::StagedOverExisting, audio_replacement::StagedNew, audio_replacement::Activated>
        stage;

    bool activated() const { return std::holds_alternative<audio_replacement::Activated>(stage); }
};

struct GraphAudioState {
    // When a status first found the playback at its last frame.
    std::optional<std::chrono::steady_clock::time_point> tail_drain_started;
    std::optional<std::uint64_t> committed_transaction;
    std::optional<PendingAudioReplacement> pending;
};

}  // namespace tavik::mlt_engine::session
