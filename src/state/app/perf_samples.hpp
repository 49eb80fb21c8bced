#pragma once
// What a window keeps of its timing samples for the performance commands: a
// bounded ring of named samples and the trace of the latest program-monitor
// scrub. Samples are pushed from any thread; each container has its own
// mutex, held only for the append, the drain or the copy. The window's
// session holds them, so they live here; the commands are commands/perf.hpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::runtime {
class AsyncSemaphore;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}

namespace tavik::commands::perf {

inline constexpr std::size_t SAMPLE_CAPACITY = 500;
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

}  // namespace tavik::commands::perf
