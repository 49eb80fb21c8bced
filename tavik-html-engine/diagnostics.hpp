#pragma once
// Where the time of a frame request goes, handed phase by phase to one
// optional sink the host installs when its frame diagnostics are on. With
// no sink nothing is measured: no clock is read, nothing is allocated.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::html_engine {

using MonoClock = std::chrono::steady_clock;

struct FramePhase {
    // Composition time of the request, for phases of a frame request.
    std::optional<double> time;
    // For reader dispatch phases: the number of probes dropped so far.
    std::optional<std::uint64_t> count;
    std::optional<std::uint32_t> request;
    MonoClock::time_point started{};
    MonoClock::time_point ended{};
    // "engine_request", "engine_paint_wait", … (static text).
    std::string_view phase;
    // "scope_exit", "answered", "timed_out", "closed", "early_exit",
    // "published", "unmatched_or_cancelled", "copied" (static text).
    std::string_view outcome = "scope_exit";
    // Identity of the composition's shared state; 0 for dispatch phases.
    std::uintptr_t page = 0;
};

using FrameDiagnosticSink = std::function<void(const FramePhase&)>;

// Installs the sink when none is installed yet; true when this call did.
// The first sink stays for the life of the process. The sink is called on
// whatever thread ends a phase, so it must be thread-safe and quick.
bool set_frame_diagnostic_sink(FrameDiagnosticSink sink);

// The installed sink, or null.
const FrameDiagnosticSink* frame_diagnostic_sink();

// A phase under measurement: active only while a sink is installed; an
// active span reports itself once when it ends (set_outcome first).
class Span {
public:
    Span(std::string_view phase, std::uintptr_t page, std::optional<double> time = std::nullopt,
         std::optional<std::uint32_t> request = std::nullopt);
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span();

    bool active() const { return active_; }
    void set_outcome(std::string_view outcome) { phase_.outcome = outcome; }
    void set_request(std::uint32_t id) { phase_.request = id; }
    // Reports now (once).
    void end();

private:
    FramePhase phase_;
    bool active_ = false;
};

// Reports a phase of the given start and end at once (when a sink is on).
void report_phase(FramePhase phase);

// Records a Chromium trace of `seconds` seconds into `path`: starts it now
// and ends it from a thread after the time. False when the engine is not
// running (no thread is started then).
bool record_trace(std::string_view categories, std::string_view path, double seconds);

}  // namespace tavik::html_engine
