#pragma once
// The render diagnostics registry shared by the render sessions and read by
// the performance snapshot. So far the registry records nothing: it answers
// the snapshot of a fresh registry and clears its (empty) history.

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::mlt_engine {

enum class MltHealth { healthy, degraded, failed };

struct MltDiagnosticsSnapshot {
    MltHealth health = MltHealth::healthy;
    std::uint32_t workers = 0;
    std::uint32_t active_sessions = 0;
    std::uint32_t active_audio = 0;
    std::uint32_t in_flight = 0;
    std::uint64_t requests = 0;
    std::uint64_t completed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t errors = 0;
    // Per-kind session diagnostics and structured errors, in their own JSON
    // forms; none are recorded yet.
    std::vector<nlohmann::json> sessions;
    std::vector<nlohmann::json> recent_errors;
};

class MltDiagnostics {
public:
    MltDiagnosticsSnapshot snapshot();
    // Clears the recorded errors and history counters; gauges are kept.
    void reset_history();

private:
    std::mutex mutex_;
    bool fatal_ = false;  // guarded by mutex_
};

}  // namespace tavik::mlt_engine
