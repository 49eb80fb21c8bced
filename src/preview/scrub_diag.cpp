#include "preview/scrub_diag.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "tavik-mlt/scrub_diag.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::preview {

namespace {

bool valid_text(const char* value) { return value != nullptr && json::detail::valid_utf8(value); }

}  // namespace

bool scrub_diag_enabled() { return mlt::scrub_diag_enabled(); }

bool html_diag_value_enabled(const char* value) {
    return mlt::scrub_diag_value_enabled(value) || (valid_text(value) && std::strcmp(value, "html") == 0);
}

bool metal_scrub_trace_value_enabled(const char* value) {
    return valid_text(value) && std::strcmp(value, "0") != 0;
}

bool html_diag_enabled() {
    static const bool enabled = html_diag_value_enabled(std::getenv("TAVIK_SCRUB_DIAG"));
    return enabled;
}

bool metal_scrub_trace_enabled() {
    static const bool enabled = metal_scrub_trace_value_enabled(std::getenv("TAVIK_DIAG_PAINT"));
    return enabled;
}

double scrub_diag_clock_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string scrub_diag_format(double clock_ms, std::string_view message) {
    return fmt::format("[scrub_diag] @{:.1f} {}", clock_ms, message);
}

void scrub_diag_line(std::string_view message) {
    if (!scrub_diag_enabled()) return;
    scrub_diag::write_diagnostic(message);
}

namespace scrub_diag {

void write_diagnostic(std::string_view message) {
    const auto line = scrub_diag_format(scrub_diag_clock_ms(), message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string slow_step_line(std::string_view phase, double begin_ms, double end_ms) {
    const double duration = end_ms - begin_ms;
    if (!(duration >= kSlowStepMs)) return {};
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    return fmt::format("phase={} thread=ThreadId({}) begin_ms={:.3f} end_ms={:.3f} duration_ms={:.3f}", phase,
                       thread.str(), begin_ms, end_ms, duration);
}

void paint_skipped(std::string_view reason) {
    if (scrub_diag_enabled()) write_diagnostic(fmt::format("paint_skipped reason={}", reason));
}

}  // namespace scrub_diag

}  // namespace tavik::preview
