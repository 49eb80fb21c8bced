#pragma once
// Counters of one playback run of the program monitor: frames presented and
// dropped, deadline misses, gaps between presents, ready-queue underruns and
// stalls. The playback threads record without a lock; the status command
// reads a snapshot that may mix two consecutive presents but never shows a
// torn value. Each run is one playback epoch: records of an older epoch
// are ignored.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "preview/tick_capture.hpp"

namespace tavik::preview {

// Durations from the start of the playback run.
struct PresentTiming {
    std::chrono::nanoseconds at{0};   // when the frame was presented
    std::chrono::nanoseconds due{0};  // when it was due
    // How late a present may be before it is a miss; zero turns the test off.
    std::chrono::nanoseconds tolerance{0};
};

struct ProgramPlaybackTelemetrySnapshot {
    std::uint64_t mode_epoch = 0;
    std::uint64_t frames_presented = 0;
    std::optional<std::uint64_t> last_presented_revision;
    std::uint64_t dropped_frames = 0;
    std::optional<double> first_present_ms;
    std::optional<double> first_new_frame_ms;
    double worst_gap_ms = 0;
    std::uint64_t gaps_over_100ms = 0;
    std::uint64_t deadline_misses = 0;
    double worst_lateness_ms = 0;
    std::uint64_t ready_queue_underruns = 0;
    std::uint64_t stalls = 0;
    double stalled_ms = 0;
    double longest_stall_ms = 0;
    std::vector<TickRecord> ticks;
};

class ProgramPlaybackTelemetry {
public:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint64_t kGapReportUs = 100'000;

    void record_present(std::uint64_t epoch, std::uint64_t revision, std::uint32_t frame,
                        std::uint32_t anchor_frame, PresentTiming timing, double rate);
    // Right after the scheduler renewed its playback epoch; the tick
    // history is kept.
    void reset(std::uint64_t epoch);
    void record_stall(std::uint64_t epoch, std::chrono::nanoseconds stalled);
    // A playback tick whose frame was not ready; repeats of one frame count once.
    void record_underrun(std::uint64_t epoch, std::uint32_t missing_frame);

    ProgramPlaybackTelemetrySnapshot snapshot() const;

    TickHistory ticks;

private:
    static void raise_to(std::atomic<std::uint64_t>& slot, std::uint64_t value);

    std::atomic<std::uint64_t> mode_epoch_{0};
    std::atomic<std::uint64_t> frames_presented_{0};
    std::atomic<std::uint64_t> last_presented_revision_{kNone};
    std::atomic<std::uint64_t> dropped_frames_{0};
    std::atomic<std::uint64_t> anchor_frame_{kNone};
    std::atomic<std::uint64_t> last_frame_{kNone};
    std::atomic<std::uint64_t> first_present_us_{kNone};
    std::atomic<std::uint64_t> first_new_frame_us_{kNone};
    std::atomic<std::uint64_t> last_present_us_{kNone};
    std::atomic<std::uint64_t> worst_gap_us_{0};
    std::atomic<std::uint64_t> gaps_over_100ms_{0};
    std::atomic<std::uint64_t> deadline_misses_{0};
    std::atomic<std::uint64_t> worst_lateness_us_{0};
    std::atomic<std::uint64_t> ready_queue_underruns_{0};
    std::atomic<std::uint64_t> underrun_frame_{kNone};
    std::atomic<std::uint64_t> stalls_{0};
    std::atomic<std::uint64_t> stalled_us_{0};
    std::atomic<std::uint64_t> longest_stall_us_{0};
};

}  // namespace tavik::preview
