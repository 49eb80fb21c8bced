#pragma once
// Timing samples of one editor window for the page to read: a bounded ring
// of named samples, the trace of the latest program-monitor scrub, and (in
// the snapshot) the FFmpeg jobs in flight and the render diagnostics.
// Samples are pushed from any thread; each container has its own mutex,
// held only for the append, the drain or the copy.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "mlt_engine/diagnostics.hpp"

namespace tavik::runtime {
class AsyncSemaphore;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::perf {

inline constexpr std::size_t SAMPLE_CAPACITY = 500;
inline constexpr std::uint32_t FFMPEG_MAX = 4;

struct PerfSample {
    std::string name;
    double ms = 0;
    std::uint64_t t = 0;  // wall clock, ms since the Unix epoch
};

struct ProgramScrubTrace {
    std::string route;
    double total_ms = 0;
    double time_secs = 0;
    std::uint64_t t = 0;
    std::uint64_t presented_count = 0;
    std::optional<double> source_pts_delta_secs;
    bool approximate = false;
};

// The sample ring: storage for SAMPLE_CAPACITY samples allocated once; a
// push onto a full ring drops the oldest sample.
class PerfSamples {
public:
    PerfSamples();
    void push(std::string_view name, double ms, std::uint64_t t);
    // Every sample, oldest first; the ring is left empty.
    std::vector<PerfSample> drain();
    void clear();
    std::size_t size();

private:
    std::mutex mutex_;
    std::vector<PerfSample> slots_;  // guarded by mutex_
    std::size_t head_ = 0;           // index of the oldest sample
    std::size_t count_ = 0;
};

class ScrubTraceHolder {
public:
    void record(ProgramScrubTrace trace);
    std::optional<ProgramScrubTrace> copy();
    void clear();

private:
    std::mutex mutex_;
    std::optional<ProgramScrubTrace> trace_;  // guarded by mutex_
};

// What a window holds for these commands; the pieces are shared with the
// rest of its state.
struct PerfState {
    std::shared_ptr<PerfSamples> samples;
    std::shared_ptr<ScrubTraceHolder> scrub_trace;
    std::shared_ptr<runtime::AsyncSemaphore> render_slots;
    std::shared_ptr<mlt_engine::MltDiagnostics> diagnostics;
};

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
