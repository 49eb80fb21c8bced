#pragma once
// Timing samples of one editor window for the page to read: a bounded ring
// of named samples, the trace of the latest program-monitor scrub (both in
// state/app/perf_samples.hpp), and (in the snapshot) the FFmpeg jobs in
// flight and the render diagnostics.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "state/app/perf_samples.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::perf {

inline constexpr std::uint32_t FFMPEG_MAX = 4;

struct PerfSnapshot {
    std::vector<PerfSample> samples;
    std::uint32_t ffmpeg_active = 0;
    std::uint32_t ffmpeg_max = FFMPEG_MAX;
    std::optional<ProgramScrubTrace> last_program_scrub;
    mlt_engine::MltDiagnosticsSnapshot mlt;
};

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t wall_clock_ms();

// Appends one sample stamped now. A duration that is not a finite number is
// dropped: it could not be sent as JSON.
void push_sample(PerfSamples& ring, std::string_view name, double ms);

// Replaces the trace; its presented count is the previous one's plus one
// (saturating), or 1. Non-finite times leave the trace unchanged.
void record_program_scrub_with_pts(ScrubTraceHolder& holder, std::string_view route,
                                   std::optional<double> source_pts_delta_secs, bool approximate,
                                   double total_ms, double time_secs);

PerfSnapshot get_perf_snapshot(const PerfState& state);
void reset_perf_samples(const PerfState& state);

// The snapshot's JSON text, keys in the page's order.
std::string perf_snapshot_json(const PerfSnapshot& snapshot);

// Binds `get_perf_snapshot` and `reset_perf_samples`, which act on the
// calling window's session.
std::expected<void, TavikError> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::perf
