#pragma once
// What the playback loop needs of the rest of the application, in one
// interface: the start slot and its caches, the cache domain's revision,
// the render of a frame, the program audio, the page's events. The loop's
// own decisions (clock, pacing, stalls, self-disable, audio observation)
// stay in the loop; the application binds this to its real services.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "preview/monitors/program/playback/frame_outcome.hpp"
#include "preview/monitors/program/playback/worker/clock.hpp"
#include "base/error.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "preview/monitors/program/playback/worker/anchor_cell.hpp"

namespace tavik::preview {
class PreviewScheduler;
class ProgramPlaybackTelemetry;
}  // namespace tavik::preview

namespace tavik::commands::metal_preview::program::playback::worker {

using preview::TimelinePlaybackAnchor;

// A playback frame cache as the loop sees it.
class TickCache {
public:
    virtual ~TickCache() = default;
    virtual std::optional<std::uint64_t> start_token() const = 0;
    virtual const std::string& sequence_id() const = 0;
    virtual bool is_current(std::string_view sequence_id, std::uint64_t revision) const = 0;
    // Moves the cache to `revision` when the edit left its frames valid.
    virtual bool follow_unchanged_edit(std::uint64_t revision) = 0;
    virtual mlt_engine::MltFrameGrid grid() const = 0;
    // The frame the render-ahead worker renders first (release store).
    virtual void set_held_clock_frame(std::optional<std::uint32_t> frame) = 0;
    // A handle on the render-ahead progress, for a successor to adopt.
    virtual std::shared_ptr<void> render_progress() = 0;
    virtual void adopt_progress(std::shared_ptr<void> progress) = 0;
};

struct PrepareCacheArgs {
    std::string sequence_id;
    std::uint64_t revision = 0;
    std::uint64_t start_token = 0;
    bool effects = true;
    bool pregrade = false;
    std::uint8_t preview_divisor = 1;
    bool require_program_graph = false;
};

struct ProgramAudioLevels {
    double left_peak_db = 0;
    double right_peak_db = 0;
    double left_rms_db = 0;
    double right_rms_db = 0;
    friend bool operator==(const ProgramAudioLevels&, const ProgramAudioLevels&) = default;
};

struct ProgramAudioStatus {
    ProgramAudioLevels levels;
    double position_secs = 0;
    std::uint32_t position_frames = 0;
    bool draining = false;
    bool ended = false;
    bool stopped = false;
    bool output_failed = false;
};

// No status within the budget.
struct AudioBusy {};
using AudioPoll = std::variant<ProgramAudioStatus, AudioBusy>;

// The program audio of one graph: sequence, revision and the two flags
// every call of the loop passes.
struct AudioTarget {
    std::string sequence_id;
    std::uint64_t revision = 0;
    bool proxy = false;
    bool effects = true;
};

class PlaybackHost {
public:
    virtual ~PlaybackHost() = default;

    // --- the start slot ---
    // The published start token (acquire).
    virtual std::optional<std::uint64_t> published_start_token() = 0;
    // Under the slot's cache mutex: the slot's cache when it carries the
    // token and is current for the sequence and revision; else none, and
    // the cache stays in the slot.
    virtual std::unique_ptr<TickCache> take_slot_cache(std::uint64_t token, std::string_view sequence_id,
                                                       std::uint64_t revision) = 0;
    virtual Result<std::unique_ptr<TickCache>> prepare_cache(const PrepareCacheArgs& args) = 0;
    // Never waits: none when the start gate is busy or `token` is not the
    // latest; otherwise `work()` under the gate.
    virtual std::optional<bool> try_map_latest_start(std::uint64_t token, const std::function<bool()>& work) = 0;

    // --- the foreground window ---
    virtual std::uint64_t current_revision() = 0;

    // --- rendering ---
    virtual Result<PlaybackFrameOutcome> render_playback_frame(TickCache& cache, const PlaybackFrameArgs& args) = 0;
    virtual Result<void> run_compare_scrub(std::string_view sequence_id, double position, float split) = 0;
    virtual void clear_presented_program_frame() = 0;
    // The process-wide hardware decode lane, held across a tick's render;
    // the answer releases it when destroyed.
    virtual std::shared_ptr<void> lock_hw_lane() = 0;

    // --- program audio ---
    virtual Result<AudioPoll> program_audio_status_within(const AudioTarget& target, Nanos budget) = 0;
    virtual Result<bool> pause_program_audio(const AudioTarget& target) = 0;
    virtual Result<bool> resume_program_audio(const AudioTarget& target, std::uint32_t frame) = 0;
    virtual Result<bool> stop_program_audio(const AudioTarget& target, std::uint64_t start_token) = 0;
    virtual Result<void> report_program_audio_stall(const TimelinePlaybackAnchor& anchor, std::uint64_t revision,
                                                    std::uint32_t frame) = 0;

    // --- the page ---
    virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Held from a run's start to its end (foreground render hold, the loop
    // flag); the answer is released by its destruction.
    virtual std::shared_ptr<void> begin_run() = 0;
};

// Everything a run of the loop works with.
struct PlaybackLoopContext {
    preview::TimelinePlaybackAnchorCell& anchor;
    preview::PreviewScheduler& scheduler;
    preview::ProgramPlaybackTelemetry& telemetry;
    std::atomic<std::uint64_t>& layout_pressure_until_ms;
    PlaybackClock& clock;
    PlaybackHost& host;
};

}  // namespace tavik::commands::metal_preview::program::playback::worker
