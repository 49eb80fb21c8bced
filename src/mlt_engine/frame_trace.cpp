#include "mlt_engine/frame_trace.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavik::mlt_engine {

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

std::atomic<std::uint64_t> next_trace_id{1};

std::mutex switches_override_mutex;
std::optional<FrameTraceSwitches> switches_override;  // guarded by switches_override_mutex
std::atomic<bool> switches_overridden{false};

FrameTraceSwitches environment_switches() {
    static const FrameTraceSwitches switches = [] {
        const char* stage = std::getenv("TAVIK_PLAYBACK_STAGE_DIAG");
        return FrameTraceSwitches{stage != nullptr && std::strcmp(stage, "1") == 0,
                                  mlt::timeline::frame_capture::frame_capture_enabled()};
    }();
    return switches;
}

double ms(Nanos d) { return static_cast<double>(d.count()) / 1e6; }

template <class T>
T read_le(const std::uint8_t* at) {
    T out;
    std::memcpy(&out, at, sizeof out);  // the record is little-endian, as is every host we build for
    return out;
}

OptionalMs usable_composite(double value) {
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

std::string six_decimals(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return buf;
}

}  // namespace

FrameTraceSwitches frame_trace_switches() {
    if (switches_overridden.load(std::memory_order_acquire)) {
        std::lock_guard held(switches_override_mutex);
        if (switches_override) return *switches_override;
    }
    return environment_switches();
}

void set_frame_trace_switches_for_testing(std::optional<FrameTraceSwitches> switches) {
    std::lock_guard held(switches_override_mutex);
    switches_override = switches;
    switches_overridden.store(switches.has_value(), std::memory_order_release);
}

// ---- trace state ---------------------------------------------------------------

struct FrameTraceState {
    std::uint64_t id = 0;
    FrameRequestIdentity request;
    Clock::time_point start;
    std::mutex mutex;
    std::optional<Nanos> received;          // guarded by mutex
    std::optional<Nanos> render_completed;  // guarded by mutex
    std::optional<Nanos> worker_completed;  // guarded by mutex
    std::optional<mlt::timeline::NativeFrameCapture> capture;  // guarded by mutex

    // Now minus the start; absent when the clock reads earlier.
    std::optional<Nanos> since_start() const {
        const auto now = Clock::now();
        if (now < start) return std::nullopt;
        return std::chrono::duration_cast<Nanos>(now - start);
    }
};

FrameTrace::FrameTrace(const FrameRequestIdentity& request, Clock::time_point start)
    : state_(std::make_shared<FrameTraceState>()) {
    state_->id = next_trace_id.fetch_add(1, std::memory_order_relaxed);
    state_->request = request;
    state_->start = start;
}

void FrameTrace::worker_received() const {
    const auto at = state_->since_start();
    std::lock_guard held(state_->mutex);
    state_->received = at;
}

void FrameTrace::render_completed() const {
    const auto at = state_->since_start();
    std::lock_guard held(state_->mutex);
    state_->render_completed = at;
}

void FrameTrace::worker_completed() const {
    const auto at = state_->since_start();
    std::lock_guard held(state_->mutex);
    state_->worker_completed = at;
}

void FrameTrace::capture_render(const mlt::timeline::NativeFrameCapture& capture) const {
    std::lock_guard held(state_->mutex);
    state_->capture = capture;
}

void FrameTrace::mark_for_testing(std::optional<Nanos> received, std::optional<Nanos> render_completed,
                                  std::optional<Nanos> worker_completed) const {
    std::lock_guard held(state_->mutex);
    state_->received = received;
    state_->render_completed = render_completed;
    state_->worker_completed = worker_completed;
}

std::uint64_t FrameTrace::id() const { return state_->id; }
const FrameRequestIdentity& FrameTrace::request() const { return state_->request; }

FrameTimings FrameTrace::timings(Nanos total) const {
    FrameTimings out;
    std::lock_guard held(state_->mutex);
    out.capture = state_->capture;
    const auto& received = state_->received;
    if (!received || *received > total) return out;
    const auto& done = state_->worker_completed;
    const bool done_valid = done && *done >= *received && *done <= total;
    const auto& render = state_->render_completed;
    const bool render_valid = render && *render >= *received && *render <= (done_valid ? *done : total);
    out.queue_ms = ms(*received);
    if (done_valid) {
        out.worker_ms = ms(*done - *received);
        out.reply_ms = ms(total - *done);
    }
    if (render_valid) out.render_ms = ms(*render - *received);
    if (render_valid && done_valid) out.post_render_ms = ms(*done - *render);
    return out;
}

std::string FrameTrace::worker_stage_text(Nanos total) const {
    constexpr std::string_view kNa = " queue_ms=na worker_ms=na reply_ms=na";
    std::lock_guard held(state_->mutex);
    const auto& received = state_->received;
    const auto& done = state_->worker_completed;
    if (!received && !done) return "worker_state=not_received" + std::string(kNa);
    if (!received) return "worker_state=invalid" + std::string(kNa);
    if (!done) return "worker_state=running" + std::string(kNa);
    if (*done < *received || *done > total) return "worker_state=invalid" + std::string(kNa);
    std::string out = "worker_state=completed queue_ms=" + six_decimals(ms(*received)) +
                      " worker_ms=" + six_decimals(ms(*done - *received)) +
                      " reply_ms=" + six_decimals(ms(total - *done)) + " ";
    const auto& render = state_->render_completed;
    if (render && *render >= *received && *render <= *done) {
        out += "render_ms=" + six_decimals(ms(*render - *received)) +
               " post_render_ms=" + six_decimals(ms(*done - *render));
    } else {
        out += "render_ms=na post_render_ms=na";
    }
    return out;
}

std::string frame_stage_line(std::string_view session_display_name, std::string_view label, const FrameTrace& trace,
                             Nanos total, std::string_view outcome) {
    const FrameRequestIdentity& request = trace.request();
    std::string line = "playback_frame session=";
    line += session_display_name;
    line += " operation=";
    line += label;
    line += " request=" + std::to_string(trace.id()) + " sequence=" + request.sequence.to_simple_string() +
            " revision=" + std::to_string(request.revision) + " frame=" + std::to_string(request.frame) +
            " total_ms=" + six_decimals(ms(total)) + " outcome=";
    line += outcome;
    line += " " + trace.worker_stage_text(total) + "\n";
    return line;
}

// ---- captured frames -----------------------------------------------------------

MltNativeCapture MltNativeCapture::from_native(const mlt::timeline::NativeFrameCapture& capture) {
    const std::uint8_t* r = capture.record.bytes.data();
    MltNativeCapture out;
    out.calls = read_le<std::uint64_t>(r + 16);
    out.completed = read_le<std::uint64_t>(r + 24);
    out.gpu_samples = read_le<std::uint64_t>(r + 120);
    out.dispatches = read_le<std::uint64_t>(r + 128);
    out.completion_waits = read_le<std::uint64_t>(r + 136);
    // Summed times mean something only when every batch of the frame finished.
    if (out.calls > 0 && out.calls == out.completed) {
        for (std::size_t i = 0; i < 10; ++i) out.stages_ms[i] = read_le<double>(r + 32 + 8 * i);
        if (out.completed == out.gpu_samples) out.stages_ms[10] = read_le<double>(r + 112);
    }
    if (read_le<std::uint64_t>(r + 144) == 1) {
        MltCompositeCapture composite;
        // The record holds setup, background, join, assembly, flush; the
        // JSON lists setup, flush, background, join, assembly.
        composite.stages_ms[0] = usable_composite(read_le<double>(r + 152));
        composite.stages_ms[2] = usable_composite(read_le<double>(r + 160));
        composite.stages_ms[3] = usable_composite(read_le<double>(r + 168));
        composite.stages_ms[4] = usable_composite(read_le<double>(r + 176));
        composite.stages_ms[1] = usable_composite(read_le<double>(r + 184));
        composite.total_ms = usable_composite(read_le<double>(r + 192));
        composite.cpu_ms = usable_composite(read_le<double>(r + 200));
        composite.source_delay_ms = usable_composite(read_le<double>(r + 208));
        composite.source_work_ms = usable_composite(read_le<double>(r + 216));
        composite.source_cpu_ms = usable_composite(read_le<double>(r + 224));
        out.composite = composite;
    }
    return out;
}

MltCapturedFrame CapturedFrame::snapshot() const {
    MltCapturedFrame out;
    out.request_id = trace_id;
    out.request = request;
    out.outcome = std::string(outcome);
    out.total_ms = total_ms;
    out.queue_ms = timings.queue_ms;
    out.worker_ms = timings.worker_ms;
    out.render_ms = timings.render_ms;
    out.post_render_ms = timings.post_render_ms;
    out.reply_ms = timings.reply_ms;
    if (timings.capture) {
        out.pull_stages_ms = timings.capture->phase_ms;
        out.native = MltNativeCapture::from_native(*timings.capture);
    }
    return out;
}

}  // namespace tavik::mlt_engine
