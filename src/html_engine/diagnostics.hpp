#pragma once
// How the HTML pages keep up with scrubbing and playback, for developers:
// events the preview's tick capture collects (worker paints, playback
// starts, the engine's request phases), lines on standard error beside the
// scrub diagnostics, and a one-shot trace of the browser. All off unless
// switched on; with everything off each operation costs a few flag tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "html_engine/worker_diag.hpp"

namespace tavik::html_engine {
struct FramePhase;
}

namespace tavik::html_engine_host::diagnostics {

// Read from the environment once per process.
struct Switches {
    bool enabled = false;  // TAVIK_HTML_WORKER_DIAG is "1": events
    bool phases = false;   // TAVIK_HTML_PHASE_DIAG is "1": engine phases too
    bool oneshot = false;  // TAVIK_HTML_PAGE_WORKER_ONESHOT is "1": a thread per work cycle

    template <class Get>
    static Switches from(Get&& get);
    static const Switches& process();
};

bool enabled();
bool oneshot();

// Records an event in the process's recorder (made at the first event).
void record(html_engine::WorkerEvent event);

// A "play_start" event (when events are on); playback calls it as it starts.
void play_start();
// The number of playback starts recorded so far.
std::uint64_t play_starts();

// An engine phase as an event, its instants moved onto the diagnostics
// clock that read `now_ms` at `now`.
html_engine::WorkerEvent phase_event(const html_engine::FramePhase& phase, double now_ms,
                                     std::chrono::steady_clock::time_point now);
// Records the phase as an event.
void engine_phase(const html_engine::FramePhase& phase);

// Installs `engine_phase` as the engine's frame diagnostic sink when events
// and phases are both on; once per process. True when this call did.
bool install_engine_sink(const Switches& switches = Switches::process());

// The browser trace, started at most once.
using TraceStarter = std::function<bool(std::string_view categories, std::string_view path, double seconds)>;
inline constexpr std::string_view kTraceCategories =
    "toplevel,benchmark,cc,viz,gpu,blink,skia,v8,disabled-by-default-cc.debug,"
    "disabled-by-default-devtools.timeline,disabled-by-default-viz.gpu_composite_time";
// TAVIK_HTML_CHROME_TRACE_SECS as a number; 6 when unset or not a number.
double trace_seconds(const char* value);

class TraceOnce {
public:
    explicit TraceOnce(TraceStarter starter) : starter_(std::move(starter)) {}
    // The first call asks the starter for a trace into `path` and logs
    // whether it started; later calls do nothing. True on the first call.
    bool start(std::string_view path, const char* seconds_text);

private:
    TraceStarter starter_;
    std::atomic<bool> started_{false};
};

// The process's trace: TAVIK_HTML_CHROME_TRACE names the path (none: nothing).
void chrome_trace_once();
bool chrome_trace_requested();

// The lines on standard error, without the "[scrub_diag] @…" stamp.
struct PageRef {
    std::uintptr_t page = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::string warm_line(double time, const PageRef& page, std::optional<double> step);
std::string ask_line(double time, const PageRef& page, std::optional<double> step, bool underway);
struct AheadLine {
    double time = 0;
    double elapsed_ms = 0;
    std::uint64_t ready = 0;
    bool asked = false;
    bool warm = false;
    double render_ms = 0;
    double publish_wait_ms = 0;
    std::string worker;
};
std::string ahead_line(const AheadLine& line, const PageRef& page);
std::string answer_line(double time, double elapsed_ms, const PageRef& page, bool available);

// Which lines are written: scrub diagnostics ("1") or HTML diagnostics.
bool scrub_lines();
bool html_lines();
// Writes one stamped line on standard error.
void write_line(std::string_view line);
// The diagnostics clock, in milliseconds.
double clock_ms();

template <class Get>
Switches Switches::from(Get&& get) {
    auto exactly_one = [&](const char* name) {
        const char* value = get(name);
        return value != nullptr && std::string_view(value) == "1";
    };
    Switches s;
    s.enabled = exactly_one("TAVIK_HTML_WORKER_DIAG");
    s.phases = exactly_one("TAVIK_HTML_PHASE_DIAG");
    s.oneshot = exactly_one("TAVIK_HTML_PAGE_WORKER_ONESHOT");
    return s;
}

}  // namespace tavik::html_engine_host::diagnostics
