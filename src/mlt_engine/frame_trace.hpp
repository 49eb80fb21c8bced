#pragma once
// Frame traces: where the time of one traced frame request went (queue,
// worker, render, reply), and the captured frame records the diagnostics
// registry keeps of them. Traces exist only while playback stage
// diagnostics (TAVIK_PLAYBACK_STAGE_DIAG exactly "1") or native frame
// capture is on; both switches are read once per process.
//
//   auto trace = observation.trace_frame({sequence_id, revision, frame});
//   // worker thread: trace->worker_received(); …; trace->worker_completed();

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik-mlt/timeline/render_diagnostics.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine {

// Which frame a traced request asked for.
struct FrameRequestIdentity {
    utils::Uuid sequence;
    std::uint64_t revision = 0;
    std::uint32_t frame = 0;
    friend bool operator==(const FrameRequestIdentity&, const FrameRequestIdentity&) = default;
};

// ---- captured frame JSON records ------------------------------------------

using OptionalMs = std::optional<double>;

// Stage names of the JSON objects below, in the capture's own order (the
// objects are written with their keys sorted).
inline constexpr std::array<std::string_view, 11> kPullStageNames = {
    "gate_enter", "seek", "get_frame", "properties", "get_image", "image_log",
    "gate_exit", "allocation", "convert", "close", "tail_log"};
inline constexpr std::array<std::string_view, 11> kNativeStageNames = {
    "acquire", "prepare", "total", "transaction", "lock", "texture",
    "upload", "encode", "fence", "download", "gpu"};
inline constexpr std::array<std::string_view, 5> kCompositeStageNames = {
    "setup", "flush", "background", "join", "assembly"};

struct MltCompositeCapture {
    std::array<OptionalMs, 5> stages_ms;  // kCompositeStageNames order
    OptionalMs total_ms;
    OptionalMs cpu_ms;
    OptionalMs source_delay_ms;
    OptionalMs source_work_ms;
    OptionalMs source_cpu_ms;
    friend bool operator==(const MltCompositeCapture&, const MltCompositeCapture&) = default;
};

struct MltNativeCapture {
    std::uint64_t calls = 0;
    std::uint64_t completed = 0;
    std::uint64_t gpu_samples = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t completion_waits = 0;
    std::array<OptionalMs, 11> stages_ms;  // kNativeStageNames order
    std::optional<MltCompositeCapture> composite;
    friend bool operator==(const MltNativeCapture&, const MltNativeCapture&) = default;

    // Reads the module's record: stage times only when every batch completed
    // ("gpu" only when every one was also timed), composite values only when
    // finite and not negative.
    static MltNativeCapture from_native(const mlt::timeline::NativeFrameCapture& capture);
};

struct MltCapturedFrame {
    std::uint64_t request_id = 0;
    FrameRequestIdentity request;
    std::string outcome;  // "ok", "cancelled", "error"
    double total_ms = 0;
    OptionalMs queue_ms;
    OptionalMs worker_ms;
    OptionalMs render_ms;
    OptionalMs post_render_ms;
    OptionalMs reply_ms;
    // Absent without a capture (written as an empty object).
    std::optional<std::array<OptionalMs, 11>> pull_stages_ms;
    std::optional<MltNativeCapture> native;
    friend bool operator==(const MltCapturedFrame&, const MltCapturedFrame&) = default;
};

// ---- traces ---------------------------------------------------------------

// The two process-wide switches, read once on first use.
struct FrameTraceSwitches {
    bool stage_diagnostics = false;  // TAVIK_PLAYBACK_STAGE_DIAG == "1"
    bool frame_capture = false;      // TAVIK_FRAME_CAPTURE == "1"
    bool any() const { return stage_diagnostics || frame_capture; }
};
FrameTraceSwitches frame_trace_switches();
// Tests replace the switches; none goes back to the environment's.
void set_frame_trace_switches_for_testing(std::optional<FrameTraceSwitches> switches);

struct FrameTraceState;

// The durations one captured frame reports, computed from a trace's marks.
struct FrameTimings {
    OptionalMs queue_ms;
    OptionalMs worker_ms;
    OptionalMs render_ms;
    OptionalMs post_render_ms;
    OptionalMs reply_ms;
    std::optional<mlt::timeline::NativeFrameCapture> capture;
};

// A shared handle on one trace: the observation keeps one, the worker's
// request another. Marks are durations since the observation's start;
// marking again overwrites.
class FrameTrace {
public:
    // A trace with the next process-wide id (the first is 1).
    FrameTrace(const FrameRequestIdentity& request, std::chrono::steady_clock::time_point start);

    void worker_received() const;
    void render_completed() const;
    void worker_completed() const;
    void capture_render(const mlt::timeline::NativeFrameCapture& capture) const;

    std::uint64_t id() const;
    const FrameRequestIdentity& request() const;

    // The five phase durations given the operation's total elapsed time, and
    // a copy of the capture.
    FrameTimings timings(std::chrono::nanoseconds total) const;
    // The worker part of the stage line ("worker_state=… queue_ms=…").
    std::string worker_stage_text(std::chrono::nanoseconds total) const;

    // For tests: marks at given offsets from the start.
    void mark_for_testing(std::optional<std::chrono::nanoseconds> received,
                          std::optional<std::chrono::nanoseconds> render_completed,
                          std::optional<std::chrono::nanoseconds> worker_completed) const;

    bool same_trace(const FrameTrace& other) const { return state_ == other.state_; }

private:
    std::shared_ptr<FrameTraceState> state_;
};

// The full stage line, line feed included:
// "playback_frame session=… operation=… request=… … outcome=… worker_state=…".
std::string frame_stage_line(std::string_view session_display_name, std::string_view label,
                             const FrameTrace& trace, std::chrono::nanoseconds total,
                             std::string_view outcome);

// A captured frame record as the registry keeps it, and its JSON form.
struct CapturedFrame {
    std::uint64_t trace_id = 0;
    FrameRequestIdentity request;
    std::string_view outcome;
    double total_ms = 0;
    FrameTimings timings;

    MltCapturedFrame snapshot() const;
};

}  // namespace tavik::mlt_engine
