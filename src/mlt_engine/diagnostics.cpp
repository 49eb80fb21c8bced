#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics_timing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace tavik::mlt_engine {

namespace {

constexpr std::size_t kTimingWindow = 240;
constexpr std::size_t kCapturedFrames = 240;
constexpr std::size_t kRecentErrors = 32;

constexpr std::array<std::string_view, kMltSessionKindCount> kJsonNames = {
    "programPreview", "frameEffects", "frameBypass", "motionProxy", "playbackPrefetch", "sourceMonitor",
    "thumbnail",      "videoCard",    "export",      "proxy",       "offlineAnalysis"};
constexpr std::array<std::string_view, kMltSessionKindCount> kDisplayNames = {
    "ProgramPreview", "FrameEffects", "FrameBypass", "MotionProxy", "PlaybackPrefetch", "SourceMonitor",
    "Thumbnail",      "VideoCard",    "Export",      "Proxy",       "OfflineAnalysis"};

void add_saturating(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}
void add_saturating(std::uint32_t& gauge) {
    if (gauge != std::numeric_limits<std::uint32_t>::max()) ++gauge;
}
template <class T>
void subtract_to_zero(T& value) {
    if (value > 0) --value;
}
template <class T>
T sum_saturating(T a, T b) {
    return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}
std::uint32_t cap_u32(std::uint64_t count) {
    return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(count);
}

template <class T>
void push_bounded(std::deque<T>& ring, T value, std::size_t limit) {
    if (ring.size() >= limit) ring.pop_front();
    ring.push_back(std::move(value));
}

std::uint64_t unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

double millis(std::chrono::nanoseconds elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto rest = elapsed - seconds;
    return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>(rest.count()) / 1e6;
}

}  // namespace

namespace diagnostics_detail {

struct TimingWindow {
    std::deque<double> samples;  // oldest first
    std::uint64_t count = 0;

    void push(double ms) {
        push_bounded(samples, ms, kTimingWindow);
        add_saturating(count);
    }
    void clear() {
        samples = {};
        count = 0;
    }
    MltTimingSummary summary() const {
        const std::vector<double> window(samples.begin(), samples.end());
        return summarize_timing(window, count);
    }
};

struct SessionState {
    TimingWindow request_timing;
    TimingWindow frame_timing;
    std::deque<CapturedFrame> captured_frames;
    std::optional<std::string_view> last_operation;  // static labels
    std::uint64_t requests = 0;
    std::uint64_t completed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t errors = 0;
    std::uint32_t workers = 0;
    std::uint32_t active_sessions = 0;
    std::uint32_t active_audio = 0;
    std::uint32_t in_flight = 0;
};

struct Registry {
    std::mutex mutex;
    // Set when an update left by an exception (an allocation failure): the
    // state may be half-changed, so it is never read or written again.
    bool poisoned = false;
    std::map<MltSessionKind, SessionState> sessions;
    std::deque<MltStructuredError> recent_errors;
    std::uint64_t error_ids = 0;
    bool fatal = false;

    // Runs `update` on the kind's state under the lock; skipped silently on a
    // poisoned registry.
    template <class F>
    void update(MltSessionKind kind, F&& fn) {
        std::lock_guard held(mutex);
        if (poisoned) return;
        try {
            fn(sessions[kind]);
        } catch (...) {
            poisoned = true;
        }
    }
};

}  // namespace diagnostics_detail

MltTimingSummary summarize_timing(std::span<const double> window, std::uint64_t count) {
    MltTimingSummary out;
    out.count = count;
    out.window_count = window.size();
    if (window.empty()) return out;
    std::vector<double> sorted(window.begin(), window.end());
    std::ranges::sort(sorted);
    const auto rank = [&](double q) {
        const auto index = static_cast<std::ptrdiff_t>(std::ceil(static_cast<double>(sorted.size()) * q)) - 1;
        return sorted[static_cast<std::size_t>(std::max<std::ptrdiff_t>(index, 0))];
    };
    out.last_ms = window.back();
    out.p50_ms = rank(0.5);
    out.p95_ms = rank(0.95);
    out.max_ms = sorted.back();
    return out;
}

using diagnostics_detail::Registry;
using diagnostics_detail::SessionState;

std::string_view json_name(MltSessionKind kind) { return kJsonNames[static_cast<std::size_t>(kind)]; }
std::string_view display_name(MltSessionKind kind) { return kDisplayNames[static_cast<std::size_t>(kind)]; }

std::string_view MltOperationOutcome::text() const {
    switch (kind) {
        case Kind::Ok: return "ok";
        case Kind::Cancelled: return "cancelled";
        case Kind::Error: return "error";
    }
    return "error";
}

// ---- observation ----------------------------------------------------------------

MltOperationObservation::MltOperationObservation(std::shared_ptr<Registry> registry, MltSessionKind kind,
                                                 const char* label, bool frame_operation)
    : start_(std::chrono::steady_clock::now()),
      registry_(std::move(registry)),
      label_(label),
      frame_operation_(frame_operation),
      kind_(kind) {}

MltOperationObservation::MltOperationObservation(MltOperationObservation&& other) noexcept
    : start_(other.start_),
      registry_(std::move(other.registry_)),
      label_(other.label_),
      trace_(std::move(other.trace_)),
      frame_operation_(other.frame_operation_),
      finished_(std::exchange(other.finished_, true)),
      kind_(other.kind_) {}

MltOperationObservation& MltOperationObservation::operator=(MltOperationObservation&& other) noexcept {
    if (this == &other) return *this;
    if (!finished_) record(MltOperationOutcome::cancelled());
    start_ = other.start_;
    registry_ = std::move(other.registry_);
    label_ = other.label_;
    trace_ = std::move(other.trace_);
    frame_operation_ = other.frame_operation_;
    finished_ = std::exchange(other.finished_, true);
    kind_ = other.kind_;
    return *this;
}

MltOperationObservation::~MltOperationObservation() {
    if (!finished_) record(MltOperationOutcome::cancelled());
}

std::optional<FrameTrace> MltOperationObservation::trace_frame(const FrameRequestIdentity& request) {
    if (frame_trace_switches().any()) trace_.emplace(request, start_);
    return trace_;
}

void MltOperationObservation::record(const MltOperationOutcome& outcome) {
    if (finished_ || !registry_) return;
    finished_ = true;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const double total_ms = millis(elapsed);
    const FrameTraceSwitches switches = trace_ ? frame_trace_switches() : FrameTraceSwitches{};

    // The trace's own lock is taken before the registry's, never inside it.
    std::optional<CapturedFrame> captured;
    if (trace_ && switches.frame_capture) {
        captured = CapturedFrame{trace_->id(), trace_->request(), outcome.text(), total_ms, trace_->timings(elapsed)};
    }

    Registry& registry = *registry_;
    {
        std::lock_guard held(registry.mutex);
        if (!registry.poisoned) {
            try {
                SessionState& state = registry.sessions[kind_];
                subtract_to_zero(state.in_flight);
                add_saturating(state.completed);
                state.request_timing.push(total_ms);
                if (frame_operation_) state.frame_timing.push(total_ms);
                if (captured) push_bounded(state.captured_frames, std::move(*captured), kCapturedFrames);
                switch (outcome.kind) {
                    case MltOperationOutcome::Kind::Ok: break;
                    case MltOperationOutcome::Kind::Cancelled: add_saturating(state.cancelled); break;
                    case MltOperationOutcome::Kind::Error: {
                        add_saturating(state.errors);
                        add_saturating(registry.error_ids);
                        push_bounded(registry.recent_errors,
                                     MltStructuredError{registry.error_ids, unix_millis_now(), kind_, label_,
                                                        outcome.code, outcome.message, outcome.retryable,
                                                        outcome.fatal},
                                     kRecentErrors);
                        if (outcome.fatal) registry.fatal = true;
                        break;
                    }
                }
            } catch (...) {
                registry.poisoned = true;
            }
        }
    }

    if (trace_ && switches.stage_diagnostics) {
        const std::string line = frame_stage_line(display_name(kind_), label_, *trace_, elapsed, outcome.text());
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// ---- registry handle ------------------------------------------------------------

MltDiagnostics::MltDiagnostics() : registry_(std::make_shared<Registry>()) {}

MltOperationObservation MltDiagnostics::begin_operation(MltSessionKind kind, const char* label,
                                                        bool frame_operation) const {
    registry_->update(kind, [&](SessionState& state) {
        add_saturating(state.requests);
        add_saturating(state.in_flight);
        state.last_operation = label;
    });
    return MltOperationObservation(registry_, kind, label, frame_operation);
}

void MltDiagnostics::worker_started(MltSessionKind kind) const {
    registry_->update(kind, [](SessionState& state) { add_saturating(state.workers); });
}

void MltDiagnostics::worker_stopped(MltSessionKind kind) const {
    registry_->update(kind, [](SessionState& state) {
        subtract_to_zero(state.workers);
        state.active_sessions = 0;
        state.active_audio = 0;
    });
}

void MltDiagnostics::set_active_audio(MltSessionKind kind, std::uint64_t count) const {
    registry_->update(kind, [&](SessionState& state) { state.active_audio = cap_u32(count); });
}

void MltDiagnostics::set_active_sessions(MltSessionKind kind, std::uint64_t count) const {
    registry_->update(kind, [&](SessionState& state) { state.active_sessions = cap_u32(count); });
}

MltActiveSession MltDiagnostics::begin_active_session(MltSessionKind kind) const {
    registry_->update(kind, [](SessionState& state) { add_saturating(state.active_sessions); });
    return MltActiveSession(registry_, kind);
}

MltDiagnosticsSnapshot MltDiagnostics::snapshot() const {
    Registry& registry = *registry_;
    std::lock_guard held(registry.mutex);
    if (registry.poisoned) return poisoned_snapshot();
    try {
        MltDiagnosticsSnapshot out;
        bool non_retryable = false;
        for (const auto& [kind, state] : registry.sessions) {
            MltSessionDiagnostic session;
            session.kind = kind;
            session.workers = state.workers;
            session.active_sessions = state.active_sessions;
            session.active_audio = state.active_audio;
            session.in_flight = state.in_flight;
            session.requests = state.requests;
            session.completed = state.completed;
            session.cancelled = state.cancelled;
            session.errors = state.errors;
            if (state.last_operation) session.last_operation = std::string(*state.last_operation);
            session.request_timing = state.request_timing.summary();
            session.frame_timing = state.frame_timing.summary();
            session.captured_frames.reserve(state.captured_frames.size());
            for (const CapturedFrame& frame : state.captured_frames) {
                session.captured_frames.push_back(frame.snapshot());
            }
            out.workers = sum_saturating(out.workers, state.workers);
            out.active_sessions = sum_saturating(out.active_sessions, state.active_sessions);
            out.active_audio = sum_saturating(out.active_audio, state.active_audio);
            out.in_flight = sum_saturating(out.in_flight, state.in_flight);
            out.requests = sum_saturating(out.requests, state.requests);
            out.completed = sum_saturating(out.completed, state.completed);
            out.cancelled = sum_saturating(out.cancelled, state.cancelled);
            out.errors = sum_saturating(out.errors, state.errors);
            out.sessions.push_back(std::move(session));
        }
        for (const MltStructuredError& error : registry.recent_errors) {
            if (!error.retryable) non_retryable = true;
        }
        out.health = registry.fatal ? MltHealth::failed : non_retryable ? MltHealth::degraded : MltHealth::healthy;
        out.recent_errors.assign(registry.recent_errors.begin(), registry.recent_errors.end());
        return out;
    } catch (...) {
        // Reading changes nothing, so the registry stays usable.
        return poisoned_snapshot();
    }
}

void MltDiagnostics::reset_history() const {
    Registry& registry = *registry_;
    std::lock_guard held(registry.mutex);
    if (registry.poisoned) return;
    registry.recent_errors.clear();
    registry.fatal = false;
    for (auto& [kind, state] : registry.sessions) {
        state.requests = 0;
        state.completed = 0;
        state.cancelled = 0;
        state.errors = 0;
        state.last_operation.reset();
        state.request_timing.clear();
        state.frame_timing.clear();
        state.captured_frames = {};
    }
}

MltDiagnosticsSnapshot MltDiagnostics::poisoned_snapshot() {
    MltDiagnosticsSnapshot out;
    out.health = MltHealth::failed;
    out.recent_errors.push_back(MltStructuredError{0, unix_millis_now(), MltSessionKind::ProgramPreview, "snapshot",
                                                   "diagnosticsLockPoisoned",
                                                   "MLT diagnostics registry lock is poisoned", false, true});
    return out;
}

void MltDiagnostics::poison_for_testing() const {
    std::lock_guard held(registry_->mutex);
    registry_->poisoned = true;
}

// ---- active session guard ------------------------------------------------------

MltActiveSession::MltActiveSession(MltActiveSession&& other) noexcept
    : registry_(std::move(other.registry_)), kind_(other.kind_) {}

MltActiveSession& MltActiveSession::operator=(MltActiveSession&& other) noexcept {
    if (this == &other) return *this;
    release();
    registry_ = std::move(other.registry_);
    kind_ = other.kind_;
    return *this;
}

MltActiveSession::~MltActiveSession() { release(); }

void MltActiveSession::release() {
    if (!registry_) return;
    registry_->update(kind_, [](SessionState& state) { subtract_to_zero(state.active_sessions); });
    registry_.reset();
}

}  // namespace tavik::mlt_engine
