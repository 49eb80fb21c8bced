#include "preview/playback_telemetry.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "preview/scrub_diag.hpp"
#include "preview/tick_capture_json.hpp"

namespace tavik::preview {

namespace {

std::optional<double> ms_or_none(std::uint64_t us) {
    if (us == ProgramPlaybackTelemetry::kNone) return std::nullopt;
    return static_cast<double>(us) / 1000.0;
}

double ms(std::uint64_t us) { return static_cast<double>(us) / 1000.0; }

// Sets an absent value once; a later present leaves the first one.
void set_if_none(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
    std::uint64_t expected = ProgramPlaybackTelemetry::kNone;
    slot.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

}  // namespace

void ProgramPlaybackTelemetry::raise_to(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
    std::uint64_t seen = slot.load(std::memory_order_acquire);
    while (seen < value && !slot.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
    }
}

void ProgramPlaybackTelemetry::record_present(std::uint64_t epoch, std::uint64_t revision, std::uint32_t frame,
                                              std::uint32_t anchor_frame, PresentTiming timing, double rate) {
    if (epoch != mode_epoch_.load(std::memory_order_acquire)) return;
    const std::uint64_t at_us = tick_capture::micros(timing.at);
    std::uint64_t anchor = anchor_frame_.load(std::memory_order_acquire);
    if (anchor == kNone) {
        set_if_none(anchor_frame_, anchor_frame);
        anchor = anchor_frame_.load(std::memory_order_acquire);
    }
    frames_presented_.fetch_add(1, std::memory_order_acq_rel);
    last_presented_revision_.store(revision, std::memory_order_release);
    set_if_none(first_present_us_, at_us);
    if (frame != anchor) set_if_none(first_new_frame_us_, at_us);

    const std::uint64_t previous = last_frame_.exchange(frame, std::memory_order_acq_rel);
    std::uint64_t skipped = 0;
    if (previous == kNone) {
        skipped = frame >= anchor ? frame - anchor : anchor - frame;
    } else if (!std::signbit(rate)) {
        skipped = frame > previous + 1 ? frame - previous - 1 : 0;
    } else {
        skipped = previous > std::uint64_t{frame} + 1 ? previous - frame - 1 : 0;
    }
    dropped_frames_.fetch_add(skipped, std::memory_order_acq_rel);

    const std::uint64_t lateness_us = timing.at > timing.due ? tick_capture::micros(timing.at - timing.due) : 0;
    if (skipped > 0) {
        deadline_misses_.fetch_add(1, std::memory_order_acq_rel);
    } else if (timing.tolerance.count() != 0) {
        const auto lateness = timing.at > timing.due ? timing.at - timing.due : std::chrono::nanoseconds{0};
        if (lateness >= timing.tolerance) deadline_misses_.fetch_add(1, std::memory_order_acq_rel);
    }
    raise_to(worst_lateness_us_, lateness_us);
    underrun_frame_.store(kNone, std::memory_order_release);

    const std::uint64_t previous_at = last_present_us_.exchange(at_us, std::memory_order_acq_rel);
    if (previous_at == kNone) return;
    const std::uint64_t gap = at_us > previous_at ? at_us - previous_at : 0;
    raise_to(worst_gap_us_, gap);
    if (gap > kGapReportUs) {
        gaps_over_100ms_.fetch_add(1, std::memory_order_acq_rel);
        if (scrub_diag_enabled()) {
            scrub_diag::write_diagnostic(fmt::format("present_gap frame={} previous={} gap_ms={:.1f} at_ms={:.1f}",
                                                     frame, previous, ms(gap), ms(at_us)));
        }
    }
}

void ProgramPlaybackTelemetry::reset(std::uint64_t epoch) {
    for (auto* counter : {&frames_presented_, &dropped_frames_, &worst_gap_us_, &gaps_over_100ms_,
                          &deadline_misses_, &worst_lateness_us_, &ready_queue_underruns_, &stalls_, &stalled_us_,
                          &longest_stall_us_}) {
        counter->store(0, std::memory_order_release);
    }
    for (auto* optional : {&last_presented_revision_, &anchor_frame_, &last_frame_, &first_present_us_,
                           &first_new_frame_us_, &last_present_us_, &underrun_frame_}) {
        optional->store(kNone, std::memory_order_release);
    }
    mode_epoch_.store(epoch, std::memory_order_release);
}

void ProgramPlaybackTelemetry::record_stall(std::uint64_t epoch, std::chrono::nanoseconds stalled) {
    if (epoch != mode_epoch_.load(std::memory_order_acquire)) return;
    const std::uint64_t us = tick_capture::micros(stalled);
    stalls_.fetch_add(1, std::memory_order_acq_rel);
    stalled_us_.fetch_add(us, std::memory_order_acq_rel);
    raise_to(longest_stall_us_, us);
}

void ProgramPlaybackTelemetry::record_underrun(std::uint64_t epoch, std::uint32_t missing_frame) {
    if (epoch != mode_epoch_.load(std::memory_order_acquire)) return;
    const std::uint64_t previous = underrun_frame_.exchange(missing_frame, std::memory_order_acq_rel);
    if (previous != missing_frame) ready_queue_underruns_.fetch_add(1, std::memory_order_acq_rel);
}

ProgramPlaybackTelemetrySnapshot ProgramPlaybackTelemetry::snapshot() const {
    ProgramPlaybackTelemetrySnapshot s;
    s.mode_epoch = mode_epoch_.load(std::memory_order_acquire);
    s.frames_presented = frames_presented_.load(std::memory_order_acquire);
    const std::uint64_t revision = last_presented_revision_.load(std::memory_order_acquire);
    if (revision != kNone) s.last_presented_revision = revision;
    s.dropped_frames = dropped_frames_.load(std::memory_order_acquire);
    s.first_present_ms = ms_or_none(first_present_us_.load(std::memory_order_acquire));
    s.first_new_frame_ms = ms_or_none(first_new_frame_us_.load(std::memory_order_acquire));
    s.worst_gap_ms = ms(worst_gap_us_.load(std::memory_order_acquire));
    s.gaps_over_100ms = gaps_over_100ms_.load(std::memory_order_acquire);
    s.deadline_misses = deadline_misses_.load(std::memory_order_acquire);
    s.worst_lateness_ms = ms(worst_lateness_us_.load(std::memory_order_acquire));
    s.ready_queue_underruns = ready_queue_underruns_.load(std::memory_order_acquire);
    s.stalls = stalls_.load(std::memory_order_acquire);
    s.stalled_ms = ms(stalled_us_.load(std::memory_order_acquire));
    s.longest_stall_ms = ms(longest_stall_us_.load(std::memory_order_acquire));
    s.ticks = ticks.snapshot(s.mode_epoch);
    return s;
}

}  // namespace tavik::preview
