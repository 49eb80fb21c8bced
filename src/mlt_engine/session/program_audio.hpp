#pragma once
// The program audio of a graph worker: each cached graph may carry one
// playback built from the graph's own render contract. This prepares it
// stopped at a time, resumes and pauses it, reports its status with the
// drain of the output tail, swaps it for new audio through a staged,
// activated, then committed or rolled back replacement, stops it under the
// caller's guard, and helps recover the output when the audio clock stalls
// or the device changes.
//
// One per worker, driven only from the worker's thread: it owns nothing of
// the graphs but the clock-stall watch, and every call names the worker's
// graph cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mlt_engine/session/audio_status.hpp"
#include "mlt_engine/session/cached_graph.hpp"
#include "mlt_engine/session/request.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine::session {

using AudioClock = std::function<std::chrono::steady_clock::time_point()>;

// What the worker watches after it reported a stalled clock to the output
// coordinator. A suspended watch waits out the coordinator's suspension and
// never ends because the position moved.
struct ClockStallWatch {
    utils::Uuid sequence_id;
    std::uint64_t transaction_id = 0;
    std::uint32_t position = 0;
    bool suspended = false;
};

class ProgramAudio {
public:
    // `runtime` prepares the playbacks (it carries the output hold of the
    // worker's subscription); `events` reaches the output coordinator, none
    // without a subscription; `now` is the tail timer's clock.
    ProgramAudio(mlt::MltRuntime runtime, std::optional<mlt::OutputEvents> events, AudioClock now = {});

    // Serves an audio request kind and answers it: true when `request` was
    // one (prepare, replacement, status, pause, resume, stop, clock stall,
    // output change), false for every other kind, which is left untouched.
    bool serve(CachedGraphs& graphs, Request& request);

    SessionResult<bool> prepare(CachedGraphs& graphs, const GraphRef& ref, double seconds,
                                const AudioPlaybackParameters& parameters);
    SessionResult<void> begin_replacement(CachedGraphs& graphs, const GraphRef& ref, std::uint64_t transaction_id,
                                          double seconds, const AudioPlaybackParameters& parameters);
    SessionResult<void> activate_replacement(CachedGraphs& graphs, const GraphRef& ref,
                                             std::uint64_t transaction_id);
    SessionResult<void> finish_replacement(CachedGraphs& graphs, const GraphRef& ref, std::uint64_t transaction_id,
                                           bool commit);
    SessionResult<std::optional<MltAudioStatus>> status(CachedGraphs& graphs, const GraphRef& ref);
    SessionResult<bool> pause(CachedGraphs& graphs, const GraphRef& ref);
    SessionResult<bool> resume(CachedGraphs& graphs, const GraphRef& ref, std::uint32_t frame);
    SessionResult<bool> stop_checked(CachedGraphs& graphs, const GraphRef& ref,
                                     const std::optional<AudioStopGuard>& guard);
    // Fire and forget: a stale graph or a transaction that is not the
    // committed one is dropped.
    void observe_clock_stall(CachedGraphs& graphs, const request::AudioClockStall& observation);
    // Applies a change of the audio output to every playback; the caller
    // acknowledges it afterwards.
    void output_changed(CachedGraphs& graphs, const mlt::OutputChange& change);

    // Run after every served request: ends the watch with a recovery
    // report once the stalled clock has moved or its graph lost the audio.
    void check_clock_stall_watch(CachedGraphs& graphs);

    const std::optional<ClockStallWatch>& clock_stall_watch() const { return watch_; }

    // The graphs whose audio is playing, for the diagnostics.
    static std::size_t playing(const CachedGraphs& graphs);

private:
    std::chrono::steady_clock::time_point now() const { return now_(); }
    MltAudioStatus audio_status(const utils::Uuid& sequence_id, CachedGraph& cached);
    SessionResult<void> finish(CachedGraph& cached, const utils::Uuid& sequence_id, std::uint64_t transaction_id,
                               bool commit);
    void recovered();

    mlt::MltRuntime runtime_;
    std::optional<mlt::OutputEvents> events_;
    AudioClock now_;
    std::optional<ClockStallWatch> watch_;
};

// Moves a playback to `target`: stop, then resume there. When the resume
// fails the playback goes back to the frame it had, playing again when
// `resume_on_rollback`, else stopped there; the answer is then the resume's
// error, or `AudioReplacementRollback` naming both errors when the way
// back failed too. Answers the frame the playback had before.
template <typename Playback>
SessionResult<std::uint32_t> seek_audio_transactionally(Playback& playback, std::uint32_t target,
                                                        bool resume_on_rollback) {
    const std::uint32_t previous = playback.position_frames();
    if (auto stopped = playback.stop(); !stopped) return std::unexpected(MltSessionError(std::move(stopped.error())));
    auto started = playback.resume_from_frame(target);
    if (started) return previous;
    auto back = resume_on_rollback ? playback.resume_from_frame(previous) : playback.restore_stopped_frame(previous);
    if (back) return std::unexpected(MltSessionError(std::move(started.error())));
    return std::unexpected(
        MltSessionError(session_error::AudioReplacementRollback{started.error().message(), back.error().message()}));
}

}  // namespace tavik::mlt_engine::session
