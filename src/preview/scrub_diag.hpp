#pragma once
// Scrub diagnostics: opt-in lines on standard error that say where time goes
// while the program monitor is scrubbed or played, stamped with the
// milliseconds since the diagnostics clock was first read so that lines of
// several threads line up. The switches are read once per process.
//
//   if (scrub_diag_enabled()) scrub_diag::write_diagnostic("paint_skipped reason=mode_epoch");
//   auto slot = scrub_diag::measure("gpu_ready_lock", [&] { return ready.lock(); });

#include <string>
#include <string_view>
#include <utility>

#include "preview/tick_capture.hpp"

namespace tavik::preview {

// TAVIK_SCRUB_DIAG is exactly "1".
bool scrub_diag_enabled();
// TAVIK_SCRUB_DIAG is "1" or exactly "html": the page worker's lines alone.
bool html_diag_enabled();
// TAVIK_DIAG_PAINT is set to anything but "0" (empty counts as on).
bool metal_scrub_trace_enabled();

// The rules above for one value of the variable (null when unset); a value
// that is not UTF-8 counts as unset.
bool html_diag_value_enabled(const char* value);
bool metal_scrub_trace_value_enabled(const char* value);

// Milliseconds since the first use of the diagnostics clock.
double scrub_diag_clock_ms();

// A present that takes longer than this gets a "slow_present" line.
inline constexpr double kSlowPresentMs = 30.0;

// "[scrub_diag] @12.3 message", only while the switch is on.
void scrub_diag_line(std::string_view message);

// The line as written, without the switch check (tests read it).
std::string scrub_diag_format(double clock_ms, std::string_view message);

namespace scrub_diag {

// One line on standard error in a single write; callers test the switch.
void write_diagnostic(std::string_view message);

// "paint_skipped reason=" and the reason, while the switch is on.
void paint_skipped(std::string_view reason);

// Steps this long or longer are reported.
inline constexpr double kSlowStepMs = 2.0;

// The line of a slow step, or empty when it was fast.
std::string slow_step_line(std::string_view phase, double begin_ms, double end_ms);

// Runs the step through the tick-capture wrapper and, while the switch is
// on, reports it when it took 2 ms or more.
template <class Step>
decltype(auto) measure(std::string_view phase, Step&& step) {
    if (!scrub_diag_enabled()) return tick_capture::measure(phase, std::forward<Step>(step));
    const double begin = scrub_diag_clock_ms();
    struct Report {
        std::string_view phase;
        double begin;
        ~Report() {
            const std::string line = slow_step_line(phase, begin, scrub_diag_clock_ms());
            if (!line.empty()) write_diagnostic(line);
        }
    } report{phase, begin};
    return tick_capture::measure(phase, std::forward<Step>(step));
}

}  // namespace scrub_diag

}  // namespace tavik::preview
