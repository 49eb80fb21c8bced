#include "preview/monitors/program/playback/worker/tick_loop.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "preview/monitors/program/playback/worker/anchor_ops.hpp"
#include "preview/monitors/program/playback/worker/events.hpp"
#include "preview/monitors/program/playback/worker/frame_grid.hpp"
#include "preview/monitors/program/playback/worker/timer.hpp"
#include "preview/monitors/program/playback/worker/worker_support.hpp"
#include "preview/playback_telemetry.hpp"
#include "preview/scheduler.hpp"
#include "preview/scrub_diag.hpp"
#include "preview/tick_capture.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

using Kind = PlaybackFrameOutcome::Kind;
using Anchor = TimelinePlaybackAnchor;

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

void diag(const std::string& text) {
    if (preview::scrub_diag_enabled()) preview::scrub_diag::write_diagnostic(text);
}

long major_faults() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_majflt;
}

std::string optional_outcome_text(const std::optional<PlaybackFrameOutcome>& outcome) {
    return outcome ? "Some(" + debug_text(*outcome) + ")" : std::string("None");
}

bool playback_mode(preview::PreviewScheduler& scheduler) { return scheduler.current_mode().is_playback(); }

std::uint64_t playback_epoch(preview::PreviewScheduler& scheduler) {
    return scheduler.mode_epoch.load(std::memory_order_acquire);
}

// The anchor when it is there and belongs to the current playback epoch.
std::optional<Anchor> current_anchor(PlaybackLoopContext& ctx) {
    std::optional<Anchor> copy;
    with_anchor(ctx.anchor, [&](std::optional<Anchor>& slot) {
        if (slot && slot->mode_epoch == playback_epoch(ctx.scheduler)) copy = slot;
    });
    return copy;
}

AudioTarget audio_target(const Anchor& anchor) {
    return {anchor.sequence_id, anchor.revision.value_or(0), anchor.proxy, audio_effects(anchor)};
}

// A sleep at the end of a tick, in pieces; it ends early once the anchor it
// was paced for is gone or replaced.
void paced_sleep(PlaybackLoopContext& ctx, const Anchor& anchor, double delay_secs) {
    if (!(delay_secs > 0)) return;
    const Instant begin = ctx.clock.now();
    for (;;) {
        const double left = delay_secs - seconds_of(ctx.clock.now() - begin);
        if (!(left > 0)) return;
        sleep_bounded(ctx.clock, std::min(left, seconds_of(kLongestSleep)));
        if (left <= seconds_of(kLongestSleep)) return;
        auto now_anchor = current_anchor(ctx);
        if (!now_anchor || !same_identity(*now_anchor, anchor)) return;
    }
}

void sleep_nanos(PlaybackLoopContext& ctx, Nanos duration) {
    if (duration > Nanos::zero()) sleep_bounded(ctx.clock, seconds_of(duration));
}

class Run {
public:
    Run(PlaybackLoopContext& ctx, FinishedRecord& finished) : ctx_(ctx), finished_(finished) {}

    // One tick; false ends the run.
    bool tick();

    RunState state;

private:
    enum class Flow : std::uint8_t { Next, End, Completed };

    Flow tick_body();
    Flow fail(const Anchor& anchor, const TavikError& error, Nanos period);
    Result<PlaybackFrameOutcome> pick_and_render(const Anchor& anchor, std::uint64_t revision, double t);
    Result<PlaybackFrameOutcome> render(TickCache& cache, const Anchor& anchor, std::uint64_t revision, double t,
                                        bool stale);
    Result<void> prepare(const Anchor& anchor, std::uint64_t revision, bool require_graph);
    void record_lane_outcome(const Anchor& anchor, std::uint64_t revision, const PlaybackFrameOutcome& outcome);
    // Answers the anchor's new started-at instant, none when it was replaced.
    std::optional<Instant> end_stall(const Anchor& anchor, double t);

    PlaybackLoopContext& ctx_;
    FinishedRecord& finished_;
    Instant tick_start_{};
    std::uint64_t surface_generation_ = 0;
};

bool Run::tick() {
    const Flow flow = tick_body();
    if (flow == Flow::Completed) {
        state.stall_marker.reset();
        state.streak.reset();
    }
    return flow != Flow::End;
}

Run::Flow Run::tick_body() {
    tick_start_ = ctx_.clock.now();
    if (state.before_sleep) {
        const Nanos idle = tick_start_ - *state.before_sleep;
        if (idle > std::chrono::milliseconds(60)) diag("slow_tick idle_between_ticks_ms=" + fixed(millis_of(idle), 1));
    }

    const Instant lock_begin = ctx_.clock.now();
    std::optional<Anchor> copy = current_anchor(ctx_);
    const Nanos lock_wait = ctx_.clock.now() - lock_begin;
    if (lock_wait > std::chrono::milliseconds(20)) diag("slow_tick anchor_lock_ms=" + fixed(millis_of(lock_wait), 1));
    if (!copy) {
        diag("playback_loop exit reason=no_anchor");
        return Flow::End;
    }
    if (!playback_mode(ctx_.scheduler)) {
        diag("playback_loop exit reason=mode_not_playback");
        return Flow::End;
    }
    const Anchor& anchor = *copy;

    std::optional<preview::TickScope> capture;
    if (preview::tick_capture::enabled()) {
        capture.emplace(ctx_.telemetry.ticks.begin_capture(anchor.mode_epoch, anchor.started_at, tick_start_));
    }
    const auto mark = [](std::string_view phase, Instant begin, Instant end) {
        if (preview::tick_capture::active()) preview::tick_capture::record_span_with_cpu(phase, begin, end, std::nullopt);
    };
    mark("wake", tick_start_, ctx_.clock.now());

    const Instant now = ctx_.clock.now();
    Nanos elapsed = now - anchor.started_at;
    if (anchor.stalled_at) elapsed -= now - *anchor.stalled_at;
    if (elapsed < Nanos::zero()) elapsed = Nanos::zero();
    const double t = std::max(0.0, anchor.start_secs + anchor.rate * seconds_of(elapsed));

    const bool pressure = ctx_.layout_pressure_until_ms.load(std::memory_order_acquire) > ctx_.clock.wall_ms();
    const Nanos period = pressure ? kPressurePeriod : kPeriod;

    if (anchor.start_token && ctx_.host.published_start_token() != anchor.start_token) {
        if (state.token_waits++ == 0) {
            diag("playback_loop waiting for cache start token " + std::to_string(*anchor.start_token));
        }
        sleep_nanos(ctx_, period - (ctx_.clock.now() - tick_start_));
        return Flow::Next;
    }

    if (!anchor.revision) {
        log::error(kTarget, "MLT Program playback anchor has no graph revision");
        if (self_disable_playback(ctx_.host, ctx_.anchor, anchor, PlaybackDiedReason::MissingRevision)) {
            return Flow::End;
        }
        sleep_nanos(ctx_, kPeriod);
        return Flow::Next;
    }

    const std::uint64_t revision = ctx_.host.current_revision();

    const Instant audio_begin = ctx_.clock.now();
    const AudioTick audio = observe_program_audio(ctx_, state, anchor, t);
    const Nanos audio_time = ctx_.clock.now() - audio_begin;
    mark("before_audio", audio_begin, audio_begin + audio_time);
    if (audio.flow == AudioTick::Flow::EndRun) return Flow::End;
    if (audio.flow == AudioTick::Flow::Retry) {
        sleep_nanos(ctx_, kPeriod);
        return Flow::Next;
    }

    const long faults_before = major_faults();
    const Instant lane_begin = ctx_.clock.now();
    const double lane_begin_ms = preview::scrub_diag_clock_ms();
    std::shared_ptr<void> lane = ctx_.host.lock_hw_lane();
    const Nanos lane_wait = ctx_.clock.now() - lane_begin;
    mark("before_frame_pick", audio_begin + audio_time, lane_begin);
    mark("tick_hw_lane_lock", lane_begin, lane_begin + lane_wait);
    if (lane_wait >= std::chrono::milliseconds(2) && preview::scrub_diag_enabled()) {
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        const double lane_end_ms = preview::scrub_diag_clock_ms();
        diag("phase=tick_hw_lane_lock thread=ThreadId(" + thread.str() + ") begin_ms=" + fixed(lane_begin_ms, 3) +
             " end_ms=" + fixed(lane_end_ms, 3) + " duration_ms=" + fixed(millis_of(lane_wait), 3));
    }

    const Instant render_begin = ctx_.clock.now();
    bool had_cache = false;
    Result<PlaybackFrameOutcome> rendered = PlaybackFrameOutcome::of(Kind::Current);
    if (anchor.compare_split && *anchor.compare_split > 0 && *anchor.compare_split < 1) {
        state.own_cache.reset();
        state.last_presented.reset();
        auto compared = ctx_.host.run_compare_scrub(anchor.sequence_id, t, *anchor.compare_split);
        if (!compared) rendered = std::unexpected(compared.error());
    } else {
        rendered = pick_and_render(anchor, revision, t);
        had_cache = state.own_cache != nullptr;
    }
    lane.reset();
    const Nanos render_time = ctx_.clock.now() - render_begin;
    mark("after_render", render_begin, render_begin + render_time);
    if (audio_time + render_time > std::chrono::milliseconds(40)) {
        diag("slow_tick t=" + fixed(t, 3) + " audio_ms=" + fixed(millis_of(audio_time), 1) +
             " render_ms=" + fixed(millis_of(render_time), 1) +
             " major_faults=" + std::to_string(major_faults() - faults_before) +
             " outcome=" + (rendered ? debug_text(*rendered) : std::string("Err")));
    }

    if (!rendered) return fail(anchor, rendered.error(), period);
    const PlaybackFrameOutcome outcome = *rendered;

    if (state.streak) state.streak->count = 0;
    if (outcome.kind == Kind::Painted) {
        record_anchor_presented(ctx_.anchor, anchor, t);
        if (preview::tick_capture::active()) preview::tick_capture::presented(outcome.frame_index);
    }
    record_lane_outcome(anchor, revision, outcome);

    const std::optional<mlt_engine::MltFrameGrid> grid =
        had_cache ? std::optional(state.own_cache->grid()) : std::nullopt;
    if (outcome.kind == Kind::Missing && grid) {
        if (!state.stall_marker && state.audio.healthy(anchor)) {
            state.own_cache->set_held_clock_frame(std::nullopt);
            sleep_nanos(ctx_, kRetry);
            state.streak.reset();
            return Flow::Next;
        }
        const std::optional<std::uint32_t> start_frame = frame_at(*grid, anchor.start_secs);
        bool at_start = false;
        if (state.last_presented && state.last_presented->mode_epoch == anchor.mode_epoch) {
            at_start = start_frame == state.last_presented->frame_index;
        } else {
            at_start = !anchor.presented_secs.has_value();
        }
        if (state.stall_given_up_for == anchor.started_at) at_start = false;
        if (!at_start) {
            state.own_cache->set_held_clock_frame(std::nullopt);
            if (state.stall_marker) end_stall(anchor, t);
        } else {
            const Instant stall_now = ctx_.clock.now();
            const Nanos age = state.stall_marker ? stall_now - *state.stall_marker : Nanos::zero();
            state.own_cache->set_held_clock_frame(age < kStallGiveUp ? frame_at(*grid, t) : std::nullopt);
            if (!state.stall_marker) {
                diag("playback_stall begin t=" + fixed(t, 3));
                state.stall_marker = stall_now;
                mark_anchor_stall(ctx_.anchor, anchor, stall_now);
            }
            if (age >= kAudioPauseAfter && anchor.audio_clock && !state.audio.paused && !state.audio.names(anchor)) {
                auto paused = ctx_.host.pause_program_audio(audio_target(anchor));
                if (paused) {
                    state.audio.paused = *paused;
                    diag(std::string("playback_stall audio paused=") + (*paused ? "true" : "false"));
                } else {
                    state.audio.paused = false;
                    diag("playback_stall audio pause skipped: " + paused.error().to_string());
                }
            }
            if (std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 7) {
                sleep_nanos(ctx_, kRetry);
                state.streak.reset();
                return Flow::Next;
            }
            log::warn(kTarget, "MLT playback frame never arrived; resuming the clock without it",
                      {{"stalled_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(age).count())}});
            state.stall_given_up_for = end_stall(anchor, t);
        }
    } else {
        if (state.stall_marker) end_stall(anchor, t);
        if (state.own_cache && had_cache) state.own_cache->set_held_clock_frame(std::nullopt);
    }

    const double end = grid ? end_secs(*grid) : 0;
    const double position = grid ? std::min(t, end) : t;
    const Instant emit_at = ctx_.clock.now();
    const bool always = outcome.kind == Kind::Painted || outcome.kind == Kind::Held;
    if (always || !state.last_position_event || emit_at - *state.last_position_event >= kPeriod) {
        emit_logged(ctx_.host, kPositionEvent,
                    position_payload(position, anchor.mode_epoch, audio.levels, audio.unavailable));
        state.last_position_event = emit_at;
        const Nanos emit_time = ctx_.clock.now() - emit_at;
        if (emit_time > std::chrono::milliseconds(20)) {
            diag("slow_tick emit_ms=" + fixed(millis_of(emit_time), 1) + " t=" + fixed(t, 3));
        }
    }

    if (grid ? t >= end : audio.ended) {
        finished_ = {true, anchor.mode_epoch};
        log::info(kTarget, "Program playback reached end",
                  {{"mode_epoch", std::to_string(anchor.mode_epoch)},
                   {"revision", std::to_string(revision)},
                   {"audio_ended", audio.ended ? "true" : "false"},
                   {"render_time_secs", std::to_string(t)},
                   {"end_secs", std::to_string(end)}});
        emit_logged(ctx_.host, kEndedEvent, ended_payload(grid ? end : t, anchor.mode_epoch));
        return Flow::End;
    }

    PacingInput pacing;
    pacing.pressure = pressure;
    pacing.since_tick_start = ctx_.clock.now() - tick_start_;
    pacing.grid = grid;
    if (state.last_presented) pacing.last_frame = state.last_presented->frame_index;
    pacing.start_position = anchor.start_secs;
    pacing.rate = anchor.rate;
    pacing.since_anchor_start = ctx_.clock.now() - anchor.started_at;
    pacing.outcome = outcome.kind;
    const std::optional<double> delay = pacing_delay_secs(pacing);

    if (preview::scrub_diag_enabled() && std::getenv("TAVIK_TICK_DIAG") != nullptr) {
        const std::string line = "[tick] t=" + fixed(t, 3) + " render_ms=" + fixed(millis_of(render_time), 1) +
                                 " outcome=" + optional_outcome_text(outcome) + " delay_ms=" +
                                 (delay ? "Some(" + fixed(*delay * 1000.0, 1) + ")" : std::string("None")) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    state.before_sleep = ctx_.clock.now();
    if (delay) {
        const Instant slept_from = *state.before_sleep;
        if (preview::tick_capture::active()) {
            preview::tick_capture::set_requested_sleep(
                std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(std::min(*delay, 1e6))));
        }
        paced_sleep(ctx_, anchor, *delay);
        mark("before_sleep", slept_from, ctx_.clock.now());
        const double slept = seconds_of(ctx_.clock.now() - slept_from);
        const double overslept = slept - *delay;
        if (overslept > 0.030 || *delay > 0.060) {
            diag("slow_tick sleep requested_ms=" + fixed(*delay * 1000.0, 1) +
                 " overslept_ms=" + fixed(overslept * 1000.0, 1));
        }
    } else {
        ctx_.clock.yield();
    }
    return Flow::Completed;
}

Run::Flow Run::fail(const Anchor& anchor, const TavikError& error, Nanos period) {
    if (state.streak && state.streak->mode_epoch == anchor.mode_epoch) {
        ++state.streak->count;
    } else {
        state.streak = FailureStreak{tick_start_, anchor.mode_epoch, 1};
    }
    const FailureStreak& streak = *state.streak;
    const Nanos running = ctx_.clock.now() - streak.first;
    if (streak.count == 1 || streak.count % 60 == 0) {
        log::warn(kTarget, "program timeline playback tick failed (" + std::to_string(streak.count) +
                               " consecutive over " + fixed(seconds_of(running), 1) + "s): " + error.to_string());
    }
    if (running >= kFailureDisableAfter &&
        self_disable_playback(ctx_.host, ctx_.anchor, anchor, PlaybackDiedReason::TickFailure)) {
        return Flow::End;
    }
    sleep_nanos(ctx_, std::max(kRetry, period - (ctx_.clock.now() - tick_start_)));
    return Flow::Next;
}

Result<void> Run::prepare(const Anchor& anchor, std::uint64_t revision, bool require_graph) {
    PrepareCacheArgs args;
    args.sequence_id = anchor.sequence_id;
    args.revision = revision;
    args.start_token = anchor.start_token.value_or(0);
    args.effects = anchor.effects;
    args.pregrade = anchor.pre_grade;
    args.preview_divisor = anchor.preview_divisor;
    args.require_program_graph = require_graph;
    auto prepared = ctx_.host.prepare_cache(args);
    if (!prepared) return std::unexpected(prepared.error());
    state.own_cache = std::move(*prepared);
    return {};
}

Result<PlaybackFrameOutcome> Run::render(TickCache& cache, const Anchor& anchor, std::uint64_t revision, double t,
                                         bool stale) {
    PlaybackFrameArgs args;
    args.revision = revision;
    args.position = t;
    args.rate = anchor.rate;
    args.mode_epoch = anchor.mode_epoch;
    args.surface_generation = surface_generation_;
    args.stale = stale;
    const auto& last = state.last_presented;
    const bool counts = !stale && last && last->sequence_id == anchor.sequence_id && last->revision == revision &&
                        last->mode_epoch == anchor.mode_epoch;
    if (counts) {
        args.has_last_frame = last->surface_generation == surface_generation_;
        args.last_frame_index = last->frame_index;
    }
    return ctx_.host.render_playback_frame(cache, args);
}

Result<PlaybackFrameOutcome> Run::pick_and_render(const Anchor& anchor, std::uint64_t revision, double t) {
    if (!anchor.start_token) return std::unexpected(error_kind::PlaybackError{"MLT playback anchor has no prepared cache token"});
    const std::uint64_t token = *anchor.start_token;
    const std::uint64_t anchor_revision = anchor.revision.value_or(0);
    surface_generation_ = ctx_.scheduler.surface_epoch.load(std::memory_order_acquire);

    auto& own = state.own_cache;
    const auto carries_token = [&](const TickCache& cache) { return cache.start_token() == token; };
    const auto current_for = [&](const TickCache& cache, std::uint64_t rev) {
        return carries_token(cache) && cache.is_current(anchor.sequence_id, rev);
    };

    if (own && current_for(*own, revision)) {
        // The run's own cache is for this anchor and revision.
    } else if (!own && anchor_revision != revision) {
        if (auto prepared = prepare(anchor, revision, false); !prepared) return std::unexpected(prepared.error());
    } else if (own && own->sequence_id() == anchor.sequence_id && carries_token(*own)) {
        // Kept for this tick; followed or replaced below.
    } else if (auto taken = ctx_.host.take_slot_cache(token, anchor.sequence_id, anchor_revision)) {
        own = std::move(taken);
    } else if (auto prepared = prepare(anchor, anchor_revision, true); !prepared) {
        return std::unexpected(prepared.error());
    }
    if (!own) return std::unexpected(error_kind::PlaybackError{"MLT playback frame cache was not prepared"});

    if (current_for(*own, revision)) return render(*own, anchor, revision, t, false);

    auto stale = render(*own, anchor, revision, t, true);
    if (!stale || stale->kind != Kind::Declined) return stale;
    if (own->follow_unchanged_edit(revision) && current_for(*own, revision)) {
        return render(*own, anchor, revision, t, false);
    }
    std::shared_ptr<void> progress = own->render_progress();
    own.reset();
    state.last_presented.reset();
    if (auto prepared = prepare(anchor, revision, false); !prepared) return std::unexpected(prepared.error());
    if (!own) return std::unexpected(error_kind::PlaybackError{"MLT playback frame cache was not prepared"});
    own->adopt_progress(std::move(progress));
    return render(*own, anchor, revision, t, false);
}

void Run::record_lane_outcome(const Anchor& anchor, std::uint64_t revision, const PlaybackFrameOutcome& outcome) {
    if (outcome.kind != Kind::Painted && outcome.kind != Kind::Held) return;
    const std::uint32_t f = outcome.frame_index;
    if (outcome.kind == Kind::Painted && state.own_cache) {
        const mlt_engine::MltFrameGrid grid = state.own_cache->grid();
        const std::uint32_t start_frame = frame_at(grid, anchor.start_secs).value_or(f);
        const double rate = anchor.rate;
        const double due = std::max(0.0, (frame_time(grid, f) - anchor.start_secs) / rate);
        const double interval = frame_interval(grid) / std::abs(rate);
        preview::PresentTiming timing;
        timing.at = std::chrono::duration_cast<Nanos>(outcome.presented_at - anchor.started_at);
        timing.due = std::isfinite(due) ? std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(std::min(due, 1e9)))
                                        : Nanos::zero();
        timing.tolerance = std::isfinite(interval)
                               ? std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(std::min(interval, 1e9)))
                               : Nanos::zero();
        ctx_.telemetry.record_present(anchor.mode_epoch, revision, f, start_frame, timing, rate);
    }
    state.last_presented = LastPresented{anchor.sequence_id, revision, anchor.mode_epoch, surface_generation_, f};
}

std::optional<Instant> Run::end_stall(const Anchor& anchor, double t) {
    const Nanos stalled = ctx_.clock.now() - *state.stall_marker;
    const std::optional<Instant> shifted = shift_anchor_after_stall(ctx_.anchor, anchor, stalled);
    if (shifted && state.audio.disabled_marker == anchor.started_at) state.audio.disabled_marker = shifted;
    ctx_.telemetry.record_stall(anchor.mode_epoch, stalled);
    diag("playback_stall end ms=" + fixed(millis_of(stalled), 1) + " t=" + fixed(t, 3) +
         " resume_audio=" + (state.audio.paused ? "true" : "false"));
    state.stall_marker.reset();
    if (!state.audio.paused) return shifted;
    state.audio.paused = false;
    std::string result;
    const std::optional<std::uint32_t> frame =
        state.own_cache ? frame_at(state.own_cache->grid(), t) : std::nullopt;
    if (!state.own_cache) {
        result = "no frame cache";
    } else if (!frame) {
        result = "no frame at " + fixed(t, 3);
    } else if (auto resumed = ctx_.host.resume_program_audio(audio_target(anchor), *frame); !resumed) {
        result = resumed.error().to_string();
    } else if (!*resumed) {
        result = "not resumed";
    } else {
        return shifted;
    }
    log::warn(kTarget, "MLT audio did not resume after a stall (" + result + "); continuing without the audio clock");
    state.audio.disabled_marker = shifted.value_or(anchor.started_at);
    return shifted;
}

}  // namespace

std::optional<double> pacing_delay_secs(const PacingInput& input) {
    std::optional<double> delay;
    const auto period_rest = [&](Nanos period) -> std::optional<double> {
        const double rest = seconds_of(period - input.since_tick_start);
        return rest > 0 ? std::optional(rest) : std::nullopt;
    };
    std::optional<std::uint32_t> next;
    if (!input.pressure && input.grid && input.last_frame && *input.last_frame < input.grid->frame_count) {
        const std::uint32_t f = *input.last_frame;
        if (input.rate >= 0) {
            if (f + 1ULL < input.grid->frame_count) next = f + 1;
        } else if (f > 0) {
            next = f - 1;
        }
    }
    if (input.pressure) {
        delay = period_rest(kPressurePeriod);
    } else if (next) {
        const double boundary = (frame_time(*input.grid, *input.last_frame) + frame_time(*input.grid, *next)) / 2;
        const double d = (boundary - input.start_position) / input.rate - seconds_of(input.since_anchor_start);
        if (std::isfinite(input.rate) && d > 0) delay = d;
    } else {
        delay = period_rest(kPeriod);
    }
    if (!delay && input.outcome &&
        (*input.outcome == Kind::Current || *input.outcome == Kind::Held || *input.outcome == Kind::Missing)) {
        delay = seconds_of(kRetry);
    }
    return delay;
}

AudioTick observe_program_audio(PlaybackLoopContext& ctx, RunState& run, const TimelinePlaybackAnchor& anchor,
                                double t) {
    AudioTick out;
    AudioObservation& audio = run.audio;
    if (!anchor.audio_clock || audio.paused) return out;

    auto polled = ctx.host.program_audio_status_within(audio_target(anchor), kAudioStatusBudget);
    const auto lost = [&](const std::optional<std::string>& warning) {
        if (audio.names(anchor)) return out;
        if (current_anchor_owns_audio_clock(ctx.anchor, anchor)) {
            if (warning) log::warn(kTarget, "MLT audio clock unavailable: " + *warning);
            out.flow = self_disable_playback(ctx.host, ctx.anchor, anchor, PlaybackDiedReason::AudioClock)
                           ? AudioTick::Flow::EndRun
                           : AudioTick::Flow::Retry;
        } else {
            out.flow = AudioTick::Flow::EndRun;
        }
        return out;
    };
    if (!polled) return lost(polled.error().to_string());
    if (std::holds_alternative<AudioBusy>(*polled)) {
        if (audio.busy_count++ == 0) diag("playback_loop audio status busy; monotonic clock for this tick");
        return out;
    }
    const ProgramAudioStatus& status = std::get<ProgramAudioStatus>(*polled);
    if (status.stopped && !status.draining && !status.ended) return lost(std::nullopt);

    const Instant now = ctx.clock.now();
    bool stalled = false;
    if (!audio.progress || audio.progress->anchor_started_at != anchor.started_at ||
        audio.progress->frame != status.position_frames) {
        audio.progress = AudioObservation::Progress{anchor.started_at, status.position_frames, now};
    } else {
        stalled = now - audio.progress->changed_at >= kAudioStallAfter;
    }

    if (status.output_failed) {
        audio.disabled_marker = anchor.started_at;
        out.levels = status.levels;
        out.unavailable = true;
        return out;
    }
    if (stalled && !status.draining && !status.ended && !audio.names(anchor)) {
        log::debug(kTarget, "MLT audio clock stalled; retaining audio for output recovery on the monotonic clock",
                   {{"monotonic_secs", std::to_string(t)}, {"audio_secs", std::to_string(status.position_secs)}});
        audio.disabled_marker = anchor.started_at;
        const std::uint32_t frame =
            run.own_cache ? frame_at(run.own_cache->grid(), t).value_or(status.position_frames) : status.position_frames;
        if (auto reported = ctx.host.report_program_audio_stall(anchor, anchor.revision.value_or(0), frame); !reported) {
            log::debug(kTarget, "MLT audio clock observation skipped", {{"error", reported.error().to_string()}});
        }
        out.unavailable = false;
        return out;
    }
    out.levels = status.levels;
    out.unavailable = false;
    out.ended = status.ended;
    if (!stalled) audio.disabled_marker.reset();
    return out;
}

ThreadDecision decide_locked(PlaybackLoopContext& ctx, std::optional<TimelinePlaybackAnchor>& anchor,
                             const FinishedRecord& finished) {
    if (!anchor) return ThreadDecision::Park;
    const std::uint64_t epoch = playback_epoch(ctx.scheduler);
    if (anchor->mode_epoch == epoch && playback_mode(ctx.scheduler)) {
        return finished.finished && finished.mode_epoch == anchor->mode_epoch ? ThreadDecision::Park
                                                                             : ThreadDecision::Run;
    }
    diag("playback_wait drop_anchor anchor_epoch=" + std::to_string(anchor->mode_epoch) +
         " current_epoch=" + std::to_string(epoch) + " mode=" + preview::debug_text(ctx.scheduler.current_mode()));
    anchor.reset();
    return ThreadDecision::Park;
}

void render_until_anchor_invalid(PlaybackLoopContext& ctx, FinishedRecord& finished) {
    std::shared_ptr<void> run_hold = ctx.host.begin_run();
    diag("playback_loop enter");
    struct RunEnd {
        PlaybackLoopContext& ctx;
        Run& run;
        ~RunEnd() {
            run.state.own_cache.reset();
            ctx.host.clear_presented_program_frame();
        }
    };
    Run run(ctx, finished);
    RunEnd end{ctx, run};
    while (run.tick()) {
    }
}

void run_timeline_playback_thread(PlaybackLoopContext& ctx) {
    FinishedRecord finished;
    for (;;) {
        {
            auto held = ctx.anchor.lock();
            for (;;) {
                if (ctx.anchor.poisoned(held)) {
                    log::error(kTarget, "program playback anchor lock poisoned; thread exiting");
                    return;
                }
                if (decide_locked(ctx, ctx.anchor.value(held), finished) == ThreadDecision::Run) break;
                diag("playback_wait park mode=" + preview::debug_text(ctx.scheduler.current_mode()));
                ctx.anchor.wait(held);
            }
        }
        HighResolutionTimer::Activity activity = HighResolutionTimer::hold();
        diag(describe_playback_thread());
        render_until_anchor_invalid(ctx, finished);
    }
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
