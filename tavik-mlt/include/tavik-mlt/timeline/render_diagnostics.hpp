#pragma once
// Two optional diagnostics of a frame render, both free when off: phase
// timings with thread CPU time and page faults written to standard error
// (scrub diagnostics), and the frame-capture record the module fills with
// its own measurements (TAVIK_FRAME_CAPTURE).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavik::mlt::timeline {

enum class RenderPhase : std::uint8_t {
    GateEnter,
    Seek,
    GetFrame,
    Properties,
    GetImage,
    ImageLog,
    GateExit,
    Allocation,
    Convert,
    Close,
    TailLog,
};
inline constexpr std::size_t kRenderPhaseCount = 11;

// "gate_enter", "seek", … "tail_log".
const char* phase_name(RenderPhase phase);

struct ResourceSnapshot {
    std::optional<std::int64_t> minor_faults;
    std::optional<std::int64_t> major_faults;
    std::optional<std::chrono::nanoseconds> thread_cpu;
};

namespace render_resources {
// The calling thread's CPU time and the process's page faults.
ResourceSnapshot snapshot();
// All absent: used when only frame capture is on, to add no system calls.
inline ResourceSnapshot empty_snapshot() { return {}; }
}  // namespace render_resources

using PhaseDurations = std::array<std::optional<double>, kRenderPhaseCount>;

class RenderTimings {
public:
    using Snapshot = ResourceSnapshot (*)();

    // Disabled timings take no instant and ignore every mark.
    static RenderTimings with_resources(bool enabled, Snapshot snapshot);

    void mark(RenderPhase phase);
    bool enabled() const { return start_.has_value(); }

    // Each phase's mark minus the previous phase's (the first against the
    // start) in milliseconds; absent when either is unmarked or out of order.
    PhaseDurations phase_durations_ms() const;

    // The "[scrub_diag] timeline_stages …" line with its line end, or none
    // when disabled or a mark lies before the previous one.
    std::optional<std::string> report_text(std::uint32_t frame) const;
    // Writes report_text to standard error.
    void report(std::uint32_t frame) const;

private:
    struct Mark {
        std::chrono::nanoseconds elapsed;
        ResourceSnapshot resources;
    };
    std::optional<std::chrono::steady_clock::time_point> start_;
    ResourceSnapshot start_resources_;
    std::array<std::optional<Mark>, kRenderPhaseCount> marks_;
    Snapshot snapshot_ = &render_resources::empty_snapshot;
};

namespace frame_capture {

// TAVIK_FRAME_CAPTURE exactly "1"; read once per process.
bool frame_capture_enabled();

inline constexpr std::uint32_t kRecordVersion = 2;
inline constexpr std::uint32_t kRecordSize = 232;

// The 232-byte record shared with the module by address: the host writes
// version, size and the final output service and zeroes the rest; the
// module adds its measurements while it composites for that service.
struct alignas(8) FrameCaptureRecord {
    std::array<std::uint8_t, kRecordSize> bytes{};

    void reset(std::uintptr_t output_service);
};

}  // namespace frame_capture

// What a timeline keeps of its last render while capture is on.
struct NativeFrameCapture {
    frame_capture::FrameCaptureRecord record;
    PhaseDurations phase_ms;
};

}  // namespace tavik::mlt::timeline
