#pragma once
// Program audio as the worker reports it, and the guard a caller may put on
// a stop so that it stops only the audio it started.

#include <cstdint>
#include <optional>

#include "tavik-mlt/timeline/audio_filters.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

struct MltAudioStatus {
    std::uint32_t position_frame = 0;
    double position_seconds = 0.0;
    bool playing = false;
    bool at_end = false;
    mlt::timeline::audio_meter::AudioLevels levels;
    utils::Uuid sequence_id;
    std::uint64_t revision = 0;
    // At the last frame while the output tail still sounds; `at_end` once
    // it has drained, with the time one frame past the last.
    bool draining = false;
    bool output_failed = false;
};

struct AudioStopGuard {
    // The audio transaction the caller holds.
    std::uint64_t transaction_id = 0;
    // A pending replacement below this transaction id may be rolled back.
    std::optional<std::uint64_t> rollback_below;
};

}  // namespace tavik::mlt_engine::session
