#include "html_engine/diagnostics.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "preview/scrub_diag.hpp"
#include "tavik-html-engine/diagnostics.hpp"
#include "utils/log.hpp"

namespace tavik::html_engine_host::diagnostics {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::html_engine::diagnostics";
std::atomic<std::uint64_t> play_start_count{0};
std::atomic<bool> sink_installed{false};

std::string step_text(std::optional<double> step) { return step ? fmt::format("Some({})", *step) : "None"; }
std::string page_text(const PageRef& page) {
    return fmt::format("page={:#x} size={}x{}", page.page, page.width, page.height);
}
}  // namespace

const Switches& Switches::process() {
    static const Switches switches = from([](const char* name) { return std::getenv(name); });
    return switches;
}

bool enabled() { return Switches::process().enabled; }
bool oneshot() { return Switches::process().oneshot; }

void record(html_engine::WorkerEvent event) { html_engine::worker_diag_recorder_or_make().record(std::move(event)); }

void play_start() {
    if (!enabled()) return;
    const std::uint64_t n = play_start_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const double now = clock_ms();
    record(html_engine::WorkerEvent{.kind = "play_start", .begin_ms = now, .end_ms = now, .play_start_count = n});
}

std::uint64_t play_starts() { return play_start_count.load(std::memory_order_relaxed); }

html_engine::WorkerEvent phase_event(const html_engine::FramePhase& phase, double now_ms,
                                     std::chrono::steady_clock::time_point now) {
    auto on_clock = [&](std::chrono::steady_clock::time_point at) {
        return now_ms + std::chrono::duration<double, std::milli>(at - now).count();
    };
    html_engine::WorkerEvent event{.kind = std::string(phase.phase),
                                   .page = phase.page,
                                   .begin_ms = on_clock(phase.started),
                                   .end_ms = on_clock(phase.ended)};
    event.request_time_secs = phase.time;
    event.request_id = phase.request;
    event.counter = phase.count;
    event.outcome = std::string(phase.outcome);
    return event;
}

void engine_phase(const html_engine::FramePhase& phase) {
    record(phase_event(phase, clock_ms(), std::chrono::steady_clock::now()));
}

bool install_engine_sink(const Switches& switches) {
    if (!switches.enabled || !switches.phases) return false;
    if (sink_installed.exchange(true)) return false;
    return html_engine::set_frame_diagnostic_sink(engine_phase);
}

double trace_seconds(const char* value) {
    if (value == nullptr) return 6;
    char* end = nullptr;
    const double secs = std::strtod(value, &end);
    if (end == value || *end != '\0') return 6;
    return secs;
}

bool TraceOnce::start(std::string_view path, const char* seconds_text) {
    if (started_.exchange(true)) return false;
    const double secs = trace_seconds(seconds_text);
    const bool started = starter_(kTraceCategories, path, secs);
    log::info(kLogTarget, "html engine: chrome trace",
              {{"started", started ? "true" : "false"}, {"secs", fmt::format("{}", secs)}});
    return true;
}

bool chrome_trace_requested() {
    static const bool requested = std::getenv("TAVIK_HTML_CHROME_TRACE") != nullptr;
    return requested;
}

void chrome_trace_once() {
    static TraceOnce trace(html_engine::record_trace);
    const char* path = std::getenv("TAVIK_HTML_CHROME_TRACE");
    if (path == nullptr) return;
    trace.start(path, std::getenv("TAVIK_HTML_CHROME_TRACE_SECS"));
}

std::string warm_line(double time, const PageRef& page, std::optional<double> step) {
    return fmt::format("html_warm t={:.3f} {} step={}", time, page_text(page), step_text(step));
}

std::string ask_line(double time, const PageRef& page, std::optional<double> step, bool underway) {
    return fmt::format("html_ask t={:.3f} {} step={} underway={}", time, page_text(page), step_text(step), underway);
}

std::string ahead_line(const AheadLine& line, const PageRef& page) {
    return fmt::format("html_ahead t={:.3f} ms={:.1f} ready={} {} asked={} warm={} render_ms={:.3f} "
                       "publish_wait_ms={:.3f} worker={}",
                       line.time, line.elapsed_ms, line.ready, page_text(page), line.asked, line.warm, line.render_ms,
                       line.publish_wait_ms, line.worker);
}

std::string answer_line(double time, double elapsed_ms, const PageRef& page, bool available) {
    return fmt::format("html_answer t={:.3f} ms={:.1f} page={:#x} available={}", time, elapsed_ms, page.page,
                       available);
}

bool scrub_lines() { return preview::scrub_diag_enabled(); }
bool html_lines() { return preview::html_diag_enabled(); }
void write_line(std::string_view line) { preview::scrub_diag::write_diagnostic(line); }
double clock_ms() { return preview::scrub_diag_clock_ms(); }

}  // namespace tavik::html_engine_host::diagnostics
