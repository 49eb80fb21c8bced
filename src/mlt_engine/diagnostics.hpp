#pragma once
// The one process-wide registry of MLT use. Every render operation (preview
// frames, prefetch, source monitor, thumbnails, exports, analyses) is timed
// and classified here; the performance snapshot reads it under "mlt".
//
//   auto observation = diagnostics.begin_operation(MltSessionKind::Thumbnail, "renderThumbnail", true);
//   …render…
//   observation.record(MltOperationOutcome::ok());   // or dropped: counts as cancelled
//
// `MltDiagnostics` is a cheap handle: copies share one registry.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mlt_engine/frame_trace.hpp"

namespace tavik::mlt_engine {

// The kinds of MLT use under which operations are grouped, in snapshot order.
enum class MltSessionKind : std::uint8_t {
    ProgramPreview,
    FrameEffects,
    FrameBypass,
    MotionProxy,
    PlaybackPrefetch,
    SourceMonitor,
    Thumbnail,
    VideoCard,
    Export,
    Proxy,
    OfflineAnalysis,
};
inline constexpr std::size_t kMltSessionKindCount = 11;

// "programPreview", "frameEffects", …
std::string_view json_name(MltSessionKind kind);
// "ProgramPreview", "FrameEffects", … (logs and stage lines)
std::string_view display_name(MltSessionKind kind);

// How one operation ended. Errors carry the classification the finishing
// code gives them.
struct MltOperationOutcome {
    enum class Kind : std::uint8_t { Ok, Cancelled, Error };
    Kind kind = Kind::Ok;
    bool retryable = false;
    bool fatal = false;
    std::string code;     // camel case, errors only
    std::string message;  // display text, errors only

    static MltOperationOutcome ok() { return {}; }
    static MltOperationOutcome cancelled() { return {Kind::Cancelled, false, false, {}, {}}; }
    static MltOperationOutcome error(std::string code, std::string message, bool retryable, bool fatal) {
        return {Kind::Error, retryable, fatal, std::move(code), std::move(message)};
    }
    // "ok", "cancelled", "error"
    std::string_view text() const;
};

// ---- snapshot -------------------------------------------------------------

enum class MltHealth { healthy, degraded, failed };

struct MltTimingSummary {
    std::uint64_t count = 0;         // every sample ever pushed
    std::uint64_t window_count = 0;  // samples now in the window
    std::optional<double> last_ms;
    std::optional<double> p50_ms;
    std::optional<double> p95_ms;
    std::optional<double> max_ms;
    friend bool operator==(const MltTimingSummary&, const MltTimingSummary&) = default;
};

struct MltSessionDiagnostic {
    MltSessionKind kind = MltSessionKind::ProgramPreview;
    std::uint32_t workers = 0;
    std::uint32_t active_sessions = 0;
    std::uint32_t active_audio = 0;
    std::uint32_t in_flight = 0;
    std::uint64_t requests = 0;
    std::uint64_t completed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t errors = 0;
    std::optional<std::string> last_operation;
    MltTimingSummary request_timing;
    MltTimingSummary frame_timing;
    std::vector<MltCapturedFrame> captured_frames;  // oldest first
};

struct MltStructuredError {
    std::uint64_t id = 0;
    std::uint64_t t = 0;  // milliseconds since the Unix epoch
    MltSessionKind session = MltSessionKind::ProgramPreview;
    std::string operation;
    std::string code;
    std::string message;
    bool retryable = false;
    bool fatal = false;
    friend bool operator==(const MltStructuredError&, const MltStructuredError&) = default;
};

struct MltDiagnosticsSnapshot {
    MltHealth health = MltHealth::healthy;
    // Sums over every kind.
    std::uint32_t workers = 0;
    std::uint32_t active_sessions = 0;
    std::uint32_t active_audio = 0;
    std::uint32_t in_flight = 0;
    std::uint64_t requests = 0;
    std::uint64_t completed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t errors = 0;
    std::vector<MltSessionDiagnostic> sessions;     // kinds touched so far, in kind order
    std::vector<MltStructuredError> recent_errors;  // oldest first
};

// ---- registry -------------------------------------------------------------

namespace diagnostics_detail {
struct Registry;
}

class MltDiagnostics;
class MltActiveSession;

// The handle on one running operation. Move-only; moves between threads with
// the operation. Dropped unrecorded, it records itself as cancelled, so the
// in-flight gauge always returns to zero.
class MltOperationObservation {
public:
    MltOperationObservation(MltOperationObservation&& other) noexcept;
    MltOperationObservation& operator=(MltOperationObservation&& other) noexcept;
    MltOperationObservation(const MltOperationObservation&) = delete;
    MltOperationObservation& operator=(const MltOperationObservation&) = delete;
    ~MltOperationObservation();

    // Records the outcome once; later calls do nothing.
    void record(const MltOperationOutcome& outcome);
    // Marks the observation done without recording (the caller recorded it
    // another way); the drop then records nothing.
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }

    // Starts a frame trace when playback stage diagnostics or frame capture
    // is on (replacing any earlier trace of this observation); with both off
    // answers the existing trace, usually none, without allocating.
    std::optional<FrameTrace> trace_frame(const FrameRequestIdentity& request);
    const std::optional<FrameTrace>& trace() const { return trace_; }

    MltSessionKind kind() const { return kind_; }
    const char* label() const { return label_; }
    std::chrono::steady_clock::time_point started() const { return start_; }

private:
    friend class MltDiagnostics;
    MltOperationObservation(std::shared_ptr<diagnostics_detail::Registry> registry, MltSessionKind kind,
                            const char* label, bool frame_operation);

    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<diagnostics_detail::Registry> registry_;
    const char* label_ = "";
    std::optional<FrameTrace> trace_;
    bool frame_operation_ = false;
    bool finished_ = false;
    MltSessionKind kind_ = MltSessionKind::ProgramPreview;
};

class MltDiagnostics {
public:
    // A new, empty registry.
    MltDiagnostics();

    // Counts a request and one in flight for `kind`; `label` must be static
    // text (it is kept by pointer).
    MltOperationObservation begin_operation(MltSessionKind kind, const char* label, bool frame_operation) const;

    void worker_started(MltSessionKind kind) const;
    // One worker fewer (not below 0); a stopped worker has no sessions or audio.
    void worker_stopped(MltSessionKind kind) const;
    void set_active_audio(MltSessionKind kind, std::uint64_t count) const;
    void set_active_sessions(MltSessionKind kind, std::uint64_t count) const;
    // One active session more until the guard is dropped.
    MltActiveSession begin_active_session(MltSessionKind kind) const;

    MltDiagnosticsSnapshot snapshot() const;
    // Empties counters, timings, captured frames and errors and clears the
    // fatal flag; gauges and the error id counter are kept.
    void reset_history() const;

    // What a snapshot reads when the registry was left broken by a failed
    // update: health failed and one fatal "diagnosticsLockPoisoned" error.
    static MltDiagnosticsSnapshot poisoned_snapshot();

    // Leaves the registry as a failed update would: every later update is
    // skipped and snapshots are the poisoned one.
    void poison_for_testing() const;

    // True when both handles share one registry.
    bool same_registry(const MltDiagnostics& other) const { return registry_ == other.registry_; }

private:
    std::shared_ptr<diagnostics_detail::Registry> registry_;
};

class MltActiveSession {
public:
    MltActiveSession(MltActiveSession&& other) noexcept;
    MltActiveSession& operator=(MltActiveSession&& other) noexcept;
    MltActiveSession(const MltActiveSession&) = delete;
    MltActiveSession& operator=(const MltActiveSession&) = delete;
    ~MltActiveSession();

private:
    friend class MltDiagnostics;
    MltActiveSession(std::shared_ptr<diagnostics_detail::Registry> registry, MltSessionKind kind)
        : registry_(std::move(registry)), kind_(kind) {}
    void release();

    std::shared_ptr<diagnostics_detail::Registry> registry_;
    MltSessionKind kind_;
};

}  // namespace tavik::mlt_engine
