#pragma once
// A playback loop on a clock that moves only when the loop sleeps or a
// render takes time, with a host whose slot, renders and audio each test
// scripts.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "preview/monitors/program/playback/worker/host.hpp"
#include "preview/monitors/program/playback/worker/tick_loop.hpp"
#include "preview/playback_telemetry.hpp"
#include "preview/scheduler.hpp"
#include "preview/scheduler_types.hpp"

namespace tavik::commands::metal_preview::program::playback::worker::testing {

using namespace std::chrono_literals;

class FakeClock final : public PlaybackClock {
public:
    Instant now() override { return now_; }
    std::uint64_t wall_ms() override { return wall_ms_; }
    void sleep_for(Nanos duration) override {
        sleeps.push_back(duration);
        advance(duration);
        if (on_sleep) on_sleep();
    }
    void yield() override { ++yields; }
    void advance(Nanos by) {
        now_ += std::chrono::duration_cast<Instant::duration>(by);
        wall_ms_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
    }

    std::vector<Nanos> sleeps;
    int yields = 0;
    std::function<void()> on_sleep;

private:
    Instant now_ = Instant(std::chrono::hours(1));
    std::uint64_t wall_ms_ = 1'700'000'000'000;
};

class FakeCache final : public TickCache {
public:
    FakeCache(std::string sequence, std::uint64_t revision, std::uint64_t token, mlt_engine::MltFrameGrid grid)
        : sequence_(std::move(sequence)), revision_(revision), token_(token), grid_(grid) {}
    std::optional<std::uint64_t> start_token() const override { return token_; }
    const std::string& sequence_id() const override { return sequence_; }
    bool is_current(std::string_view sequence, std::uint64_t revision) const override {
        return sequence == sequence_ && revision == revision_;
    }
    bool follow_unchanged_edit(std::uint64_t revision) override {
        if (!follows) return false;
        revision_ = revision;
        return true;
    }
    mlt_engine::MltFrameGrid grid() const override { return grid_; }
    void set_held_clock_frame(std::optional<std::uint32_t> frame) override { held.push_back(frame); }
    std::shared_ptr<void> render_progress() override { return progress; }
    void adopt_progress(std::shared_ptr<void> adopted) override { progress = std::move(adopted); }

    std::uint64_t revision() const { return revision_; }

    bool follows = false;
    std::vector<std::optional<std::uint32_t>> held;
    std::shared_ptr<void> progress = std::make_shared<int>(0);

private:
    std::string sequence_;
    std::uint64_t revision_;
    std::uint64_t token_;
    mlt_engine::MltFrameGrid grid_;
};

struct Emitted {
    std::string event;
    nlohmann::json payload;
    Instant at;
};

class FakeHost final : public PlaybackHost {
public:
    explicit FakeHost(FakeClock& clock) : clock_(clock) {}

    std::optional<std::uint64_t> published_start_token() override { return published; }
    std::unique_ptr<TickCache> take_slot_cache(std::uint64_t token, std::string_view sequence,
                                               std::uint64_t revision) override {
        if (slot && slot->start_token() == token && slot->is_current(sequence, revision)) return std::move(slot);
        return nullptr;
    }
    Result<std::unique_ptr<TickCache>> prepare_cache(const PrepareCacheArgs& args) override {
        prepared.push_back(args);
        if (prepare_error) return std::unexpected(*prepare_error);
        return std::make_unique<FakeCache>(args.sequence_id, args.revision, args.start_token, grid);
    }
    std::optional<bool> try_map_latest_start(std::uint64_t token, const std::function<bool()>& work) override {
        if (gate_busy || latest_token != token) return std::nullopt;
        return work();
    }
    std::uint64_t current_revision() override { return revision; }
    Result<PlaybackFrameOutcome> render_playback_frame(TickCache& cache, const PlaybackFrameArgs& args) override {
        renders.push_back(args);
        clock_.advance(render_cost);
        if (on_render) return on_render(static_cast<FakeCache&>(cache), args);
        auto frame = static_cast<std::uint32_t>(args.position * grid.fps_num / grid.fps_den + 0.000001);
        frame = std::min(frame, grid.frame_count - 1);
        if (args.has_last_frame && args.last_frame_index == frame) return PlaybackFrameOutcome::of(PlaybackFrameOutcome::Kind::Current);
        return PlaybackFrameOutcome::painted(frame, clock_.now());
    }
    Result<void> run_compare_scrub(std::string_view, double position, float) override {
        compares.push_back(position);
        clock_.advance(render_cost);
        return {};
    }
    void clear_presented_program_frame() override { ++cleared; }
    std::shared_ptr<void> lock_hw_lane() override { return nullptr; }
    Result<AudioPoll> program_audio_status_within(const AudioTarget&, Nanos) override {
        ++audio_queries;
        if (on_audio) return on_audio();
        return AudioPoll{AudioBusy{}};
    }
    Result<bool> pause_program_audio(const AudioTarget&) override {
        ++pauses;
        return pause_answer;
    }
    Result<bool> resume_program_audio(const AudioTarget&, std::uint32_t frame) override {
        resumes.push_back(frame);
        return resume_answer;
    }
    Result<bool> stop_program_audio(const AudioTarget&, std::uint64_t) override {
        ++stops;
        return stop_answer;
    }
    Result<void> report_program_audio_stall(const TimelinePlaybackAnchor&, std::uint64_t,
                                            std::uint32_t frame) override {
        stall_reports.push_back(frame);
        return {};
    }
    Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
        events.push_back({std::string(event), payload, clock_.now()});
        return {};
    }
    std::shared_ptr<void> begin_run() override {
        ++runs;
        return nullptr;
    }

    std::vector<Emitted> named(std::string_view event) const {
        std::vector<Emitted> out;
        for (const auto& e : events) {
            if (e.event == event) out.push_back(e);
        }
        return out;
    }

    mlt_engine::MltFrameGrid grid{30, 1, 300};
    std::optional<std::uint64_t> published = 7;
    std::optional<std::uint64_t> latest_token = 7;
    bool gate_busy = false;
    std::unique_ptr<FakeCache> slot;
    std::optional<TavikError> prepare_error;
    std::uint64_t revision = 3;
    Nanos render_cost = 2ms;
    std::function<Result<PlaybackFrameOutcome>(FakeCache&, const PlaybackFrameArgs&)> on_render;
    std::function<Result<AudioPoll>()> on_audio;
    Result<bool> pause_answer = true;
    Result<bool> resume_answer = true;
    Result<bool> stop_answer = true;

    std::vector<PrepareCacheArgs> prepared;
    std::vector<PlaybackFrameArgs> renders;
    std::vector<double> compares;
    std::vector<std::uint32_t> resumes;
    std::vector<std::uint32_t> stall_reports;
    std::vector<Emitted> events;
    int cleared = 0;
    int audio_queries = 0;
    int pauses = 0;
    int stops = 0;
    int runs = 0;

private:
    FakeClock& clock_;
};

// A scheduler in playback, an anchor cell and a host on one fake clock.
struct LoopRig {
    LoopRig() { scheduler.set_mode(preview::PreviewMode::playback(1)); }

    TimelinePlaybackAnchor anchor(double start_position = 0, double rate = 1) {
        TimelinePlaybackAnchor a;
        a.revision = host.revision;
        a.start_token = 7;
        a.sequence_id = "seq";
        a.started_at = clock.now();
        a.start_secs = start_position;
        a.effects = false;
        a.rate = rate;
        a.mode_epoch = scheduler.mode_epoch.load();
        return a;
    }
    void put(const TimelinePlaybackAnchor& a) {
        telemetry.reset(a.mode_epoch);
        with_anchor(cell, [&](std::optional<TimelinePlaybackAnchor>& slot) { slot = a; });
    }
    std::optional<TimelinePlaybackAnchor> current() { return copy_anchor(cell); }
    void take() {
        with_anchor(cell, [](std::optional<TimelinePlaybackAnchor>& slot) { slot.reset(); });
    }
    // A cache for the anchor waiting in the slot.
    void fill_slot() { host.slot = std::make_unique<FakeCache>("seq", host.revision, 7, host.grid); }
    void run() { render_until_anchor_invalid(ctx, finished); }

    FakeClock clock;
    FakeHost host{clock};
    preview::PreviewScheduler scheduler{preview::Monitor::Program};
    preview::ProgramPlaybackTelemetry telemetry;
    preview::TimelinePlaybackAnchorCell cell;
    std::atomic<std::uint64_t> pressure{0};
    PlaybackLoopContext ctx{cell, scheduler, telemetry, pressure, clock, host};
    FinishedRecord finished;
};

}  // namespace tavik::commands::metal_preview::program::playback::worker::testing
