#include "commands/perf.hpp"

#include <chrono>
#include <cmath>

#include "ipc/bind.hpp"
#include "mlt_engine/diagnostics_json.hpp"
#include "state/project_sessions.hpp"
#include "runtime/sync.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::commands::perf::PerfSample>
    : tavik::json::Record<tavik::commands::perf::PerfSample, "PerfSample"> {
    using S = tavik::commands::perf::PerfSample;
    static constexpr auto fields =
        std::tuple{field<"name">(&S::name), field<"ms">(&S::ms), field<"t">(&S::t)};
};

template <>
struct tavik::json::Codec<tavik::commands::perf::ProgramScrubTrace>
    : tavik::json::Record<tavik::commands::perf::ProgramScrubTrace, "ProgramScrubTrace"> {
    using T = tavik::commands::perf::ProgramScrubTrace;
    static constexpr auto fields = std::tuple{
        field<"route">(&T::route),
        field<"totalMs">(&T::total_ms),
        field<"timeSecs">(&T::time_secs),
        field<"t">(&T::t),
        field<"presentedCount">(&T::presented_count),
        field<"sourcePtsDeltaSecs">(&T::source_pts_delta_secs),
        field<"approximate">(&T::approximate)};
};

template <>
struct tavik::json::Codec<tavik::commands::perf::PerfSnapshot>
    : tavik::json::Record<tavik::commands::perf::PerfSnapshot, "PerfSnapshot"> {
    using S = tavik::commands::perf::PerfSnapshot;
    static constexpr auto fields = std::tuple{
        field<"samples">(&S::samples), field<"ffmpegActive">(&S::ffmpeg_active),
        field<"ffmpegMax">(&S::ffmpeg_max), field<"lastProgramScrub">(&S::last_program_scrub),
        field<"mlt">(&S::mlt)};
};

namespace tavik::commands::perf {

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void push_sample(PerfSamples& ring, std::string_view name, double ms) {
    if (!std::isfinite(ms)) return;
    ring.push(name, ms, wall_clock_ms());
}

void record_program_scrub_with_pts(ScrubTraceHolder& holder, std::string_view route,
                                   std::optional<double> source_pts_delta_secs, bool approximate,
                                   double total_ms, double time_secs) {
    if (!std::isfinite(total_ms) || !std::isfinite(time_secs) ||
        (source_pts_delta_secs && !std::isfinite(*source_pts_delta_secs))) {
        return;
    }
    holder.record({std::string(route), total_ms, time_secs, wall_clock_ms(), 0, source_pts_delta_secs,
                   approximate});
}

PerfSnapshot get_perf_snapshot(const PerfState& state) {
    PerfSnapshot snapshot;
    snapshot.samples = state.samples->drain();
    const std::size_t free_slots = state.render_slots->available_permits();
    snapshot.ffmpeg_active = free_slots >= FFMPEG_MAX ? 0 : FFMPEG_MAX - static_cast<std::uint32_t>(free_slots);
    snapshot.last_program_scrub = state.scrub_trace->copy();
    snapshot.mlt = state.diagnostics->snapshot();
    return snapshot;
}

void reset_perf_samples(const PerfState& state) {
    state.samples->clear();
    state.scrub_trace->clear();
    state.diagnostics->reset_history();
}

std::string perf_snapshot_json(const PerfSnapshot& snapshot) {
    // Every number in it was checked finite where it entered.
    return json::to_text(snapshot).value_or("null");
}

namespace {

// Neither command can fail today: the containers' locks are never left
// poisoned. The failure form stays the application error for the page.
runtime::Task<Result<ipc::JsonText>> get_perf_snapshot_command(std::shared_ptr<state::ProjectSession> session) {
    co_return ipc::JsonText{perf_snapshot_json(get_perf_snapshot(session->state().perf_state()))};
}

runtime::Task<Result<void>> reset_perf_samples_command(std::shared_ptr<state::ProjectSession> session) {
    reset_perf_samples(session->state().perf_state());
    co_return Result<void>{};
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_perf_snapshot", &get_perf_snapshot_command,
                                       ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "reset_perf_samples", &reset_perf_samples_command,
                             ipc::arg::session("state"));
}

}  // namespace tavik::commands::perf
