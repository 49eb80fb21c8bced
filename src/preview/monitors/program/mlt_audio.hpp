#pragma once
// Program audio: the thin layer through which program playback drives the
// audio-only MLT graph that the program graph session plays. Each operation
// names the audio by sequence, revision and two compile options, sends one
// request to the session's graph worker and turns its failure into a
// playback error with a fixed text. The audio state machine (prepared,
// playing, paused, replacement staged or active) lives in the worker.
//
//   auto key = ProgramAudioKey{"0f8f…", 7, 0, true};
//   prepare_program_audio(app, key, 2.0);        // prerolled at 2 s, silent
//   resume_program_audio(app, key, 50);          // audible from frame 50
//   pause_program_audio(app, key);
//
// Every call blocks the calling thread until the worker answers (the status
// only up to its limit; the stall report not at all).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "effect_filters/compile_options.hpp"
#include "mlt_engine/session/audio_status.hpp"
#include "tavik-mlt/timeline/audio_playback.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
struct TimelinePlaybackAnchor;
}
namespace tavik::mlt_engine::session {
class MltSessionManager;
}

namespace tavik::commands::metal_preview::program::mlt_audio {

using mlt_engine::session::MltSessionManager;

// Which program audio: the sequence id as text (a hyphenated UUID), the
// revision its graph was compiled from, and the caller's two options.
struct ProgramAudioKey {
    std::string sequence_id;
    std::uint64_t revision = 0;
    std::uint8_t proxy = 0;
    bool preview_effects = true;
};

// The prepared playback a replacement transaction belongs to: the key and
// the transaction (the start's token).
struct PreparedProgramAudio {
    ProgramAudioKey key;
    std::uint64_t transaction = 0;
};

// The graph's compile options: the caller's proxy mode and preview effects;
// captions projected, only audio tracks, the fifth switch off, full size.
mlt_engine::compiler::MltCompileOptions program_audio_options(std::uint8_t proxy, bool preview_effects);

// The default audio output at volume 1.0 with a 512 sample-frame buffer.
mlt::timeline::AudioPlaybackOptions program_audio_output();

// The worker did not answer within the status limit.
struct ProgramAudioBusy {
    friend bool operator==(const ProgramAudioBusy&, const ProgramAudioBusy&) = default;
};
using ProgramAudioState = std::variant<mlt_engine::session::MltAudioStatus, ProgramAudioBusy>;

// The render loop's status limit and the start wait's poll interval.
inline constexpr std::chrono::milliseconds kStatusLimit{8};
inline constexpr std::chrono::milliseconds kStartedPoll{2};

// --- over a session (tests give their own worker) ---

Result<bool> prepare_program_audio(const MltSessionManager& session, const ProgramAudioKey& key, double start_secs);
Result<bool> pause_program_audio(const MltSessionManager& session, const ProgramAudioKey& key);
Result<bool> resume_program_audio(const MltSessionManager& session, const ProgramAudioKey& key, std::uint32_t frame);
// Checked when `transaction` is given: false when that transaction no
// longer owns the audio. Without one the stop is unconditional and true.
Result<bool> stop_program_audio(const MltSessionManager& session, const ProgramAudioKey& key,
                                std::optional<std::uint64_t> transaction, std::optional<std::uint64_t> expected);
Result<ProgramAudioState> program_audio_status_within(const MltSessionManager& session, const ProgramAudioKey& key,
                                                      std::chrono::nanoseconds limit);
// Polls every 2 ms until the position passes `start_secs` or the audio has
// finished: true; false at the deadline, on an error or a failed output.
bool wait_program_audio_started(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                std::chrono::nanoseconds limit, double start_secs);
// Posts the stall at `frame` for the anchor's transaction without waiting.
Result<void> report_program_audio_stall(const MltSessionManager& session, const tavik::preview::TimelinePlaybackAnchor& anchor,
                                        std::uint64_t revision, std::uint32_t frame);
Result<bool> begin_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                             double start_secs);
Result<void> activate_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared);
Result<void> finish_program_audio_replacement(const MltSessionManager& session, const PreparedProgramAudio& prepared,
                                              bool commit);

// --- over the application's program graph session ---

Result<bool> prepare_program_audio(platform::AppHandle& app, const ProgramAudioKey& key, double start_secs);
Result<bool> pause_program_audio(platform::AppHandle& app, const ProgramAudioKey& key);
Result<bool> resume_program_audio(platform::AppHandle& app, const ProgramAudioKey& key, std::uint32_t frame);
Result<bool> stop_program_audio(platform::AppHandle& app, const ProgramAudioKey& key,
                                std::optional<std::uint64_t> transaction, std::optional<std::uint64_t> expected);
Result<ProgramAudioState> program_audio_status_within(platform::AppHandle& app, const ProgramAudioKey& key,
                                                      std::chrono::nanoseconds limit);
bool wait_program_audio_started(platform::AppHandle& app, const PreparedProgramAudio& prepared,
                                std::chrono::nanoseconds limit, double start_secs);
Result<void> report_program_audio_stall(platform::AppHandle& app, const tavik::preview::TimelinePlaybackAnchor& anchor,
                                        std::uint64_t revision, std::uint32_t frame);
// The three replacement steps take the prepared playback by value: it is
// theirs until they return.
Result<bool> begin_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared,
                                             double start_secs);
Result<void> activate_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared);
Result<void> finish_program_audio_replacement(platform::AppHandle& app, PreparedProgramAudio prepared, bool commit);

}  // namespace tavik::commands::metal_preview::program::mlt_audio
