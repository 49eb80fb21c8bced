#pragma once
// The program playback loop: the thread body that waits on the timeline
// playback anchor, and one run of ticks while a current anchor is there.
// Each tick reads the clock from the anchor, picks and presents the frame,
// looks at the program audio, tells the page the position and sleeps until
// the next frame boundary is due.
//
//   PlaybackLoopContext ctx{anchor, scheduler, telemetry, pressure, clock, host};
//   FinishedRecord finished;
//   render_until_anchor_invalid(ctx, finished);   // returns when the run ends

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

inline constexpr Nanos kPeriod = std::chrono::milliseconds(16);
inline constexpr Nanos kPressurePeriod = std::chrono::milliseconds(33);
inline constexpr Nanos kRetry = std::chrono::milliseconds(3);
inline constexpr Nanos kAudioPauseAfter = std::chrono::milliseconds(40);
inline constexpr Nanos kStallGiveUp = std::chrono::seconds(8);
inline constexpr Nanos kFailureDisableAfter = std::chrono::seconds(4);
inline constexpr Nanos kAudioStatusBudget = std::chrono::milliseconds(8);
inline constexpr Nanos kAudioStallAfter = std::chrono::milliseconds(500);

// Kept across runs: a run that reached the end marks its mode epoch so the
// same anchor is not played again.
struct FinishedRecord {
    bool finished = false;
    std::uint64_t mode_epoch = 0;
};

struct LastPresented {
    std::string sequence_id;
    std::uint64_t revision = 0;
    std::uint64_t mode_epoch = 0;
    std::uint64_t surface_generation = 0;
    std::uint32_t frame_index = 0;
};

struct FailureStreak {
    Instant first{};
    std::uint64_t mode_epoch = 0;
    std::uint64_t count = 0;
};

struct AudioObservation {
    // The started-at instant of the anchor whose audio clock is distrusted.
    std::optional<Instant> disabled_marker;
    bool paused = false;
    struct Progress {
        Instant anchor_started_at{};
        std::uint32_t frame = 0;
        Instant changed_at{};
    };
    std::optional<Progress> progress;
    std::uint64_t busy_count = 0;

    bool names(const TimelinePlaybackAnchor& anchor) const { return disabled_marker == anchor.started_at; }
    bool healthy(const TimelinePlaybackAnchor& anchor) const {
        return anchor.audio_clock && !names(anchor) && !paused;
    }
};

struct RunState {
    std::unique_ptr<TickCache> own_cache;
    std::optional<LastPresented> last_presented;
    std::optional<Instant> stall_marker;
    // The started-at instant (after its shift) of the anchor whose startup
    // stall gave up at 8 s: its clock runs on, so it never stalls again.
    std::optional<Instant> stall_given_up_for;
    std::optional<FailureStreak> streak;
    AudioObservation audio;
    std::optional<Instant> last_position_event;
    std::uint64_t token_waits = 0;
    std::optional<Instant> before_sleep;
};

// What the audio step of a tick found.
struct AudioTick {
    enum class Flow : std::uint8_t { Continue, EndRun, Retry };
    Flow flow = Flow::Continue;
    std::optional<ProgramAudioLevels> levels;
    std::optional<bool> unavailable;
    bool ended = false;
};

// The audio step of a tick at clock position `t`.
AudioTick observe_program_audio(PlaybackLoopContext& ctx, RunState& run, const TimelinePlaybackAnchor& anchor,
                                double t);

// The delay until the next tick, in seconds (it may be too large for any
// duration); none to go on at once.
struct PacingInput {
    bool pressure = false;
    Nanos since_tick_start{0};
    std::optional<mlt_engine::MltFrameGrid> grid;  // the tick's frame cache
    std::optional<std::uint32_t> last_frame;       // of the last presented record
    double start_position = 0;
    double rate = 1;
    Nanos since_anchor_start{0};
    std::optional<PlaybackFrameOutcome::Kind> outcome;
};
std::optional<double> pacing_delay_secs(const PacingInput& input);

// One run of the loop; returns when it ends.
void render_until_anchor_invalid(PlaybackLoopContext& ctx, FinishedRecord& finished);

// The thread's decision with the anchor lock held: run, or park (after
// dropping a stale anchor).
enum class ThreadDecision : std::uint8_t { Run, Park };
ThreadDecision decide_locked(PlaybackLoopContext& ctx, std::optional<TimelinePlaybackAnchor>& anchor,
                             const FinishedRecord& finished);

// The thread body: decide, park on the anchor or run, forever. Returns only
// when the anchor cell is poisoned.
void run_timeline_playback_thread(PlaybackLoopContext& ctx);

}  // namespace tavik::commands::metal_preview::program::playback::worker
