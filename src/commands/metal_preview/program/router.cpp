#include "commands/metal_preview/program/router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "preview/cache/warming_coordinator.hpp"
#include "preview/monitors/compare/compare_scrub.hpp"
#include "preview/monitors/program/mlt_path.hpp"
#include "preview/monitors/program/playback/ops.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/program_priority.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/gpu_clock_boost.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/program_picture.hpp"
#include "preview/scrub_diag.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::metal_preview::program::router {

namespace {

using Clock = ScrubCycle::Clock;

// The end of the previous measured scrub, process-wide.
std::mutex last_scrub_end_mutex;
std::optional<Clock::time_point> last_scrub_end;  // guarded by last_scrub_end_mutex

double wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0.0 : std::chrono::duration<double, std::milli>(since).count();
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "scrub_ipc_enter wall_ms=… seq=Some(7)" / "seq=None".
void write_ipc_line(const char* what, std::optional<std::uint64_t> seq) {
    if (!preview::scrub_diag_enabled()) return;
    char wall[64];
    std::snprintf(wall, sizeof wall, "%.1f", wall_ms());
    std::string line = std::string(what) + " wall_ms=" + wall + " seq=";
    line += seq ? "Some(" + std::to_string(*seq) + ")" : std::string("None");
    preview::scrub_diag::write_diagnostic(line);
}

void release_priority_if(bool settled) {
    if (settled) program_priority::set_program_realtime_active(false);
}

}  // namespace

std::uint8_t motion_divisor_for(std::optional<double> preview_scale) {
    if (!preview_scale || !std::isfinite(*preview_scale) || *preview_scale <= 0 || *preview_scale >= 1) return 1;
    // std::round rounds halves away from zero.
    const double divisor = std::round(1.0 / *preview_scale);
    return static_cast<std::uint8_t>(std::clamp(divisor, 1.0, 8.0));
}

DerivedScrub derive_scrub(const MetalScrubArgs& args) {
    DerivedScrub out;
    out.settled = args.render_intent != std::optional<std::string>("realtime");
    out.pregrade = args.pre_grade == true;
    if (out.pregrade) {
        // The pre-grade picture has no effects and no compare view.
        out.preview_effects = false;
    } else {
        out.preview_effects = args.preview_effects_enabled != false;
        if (args.compare_split && std::isfinite(*args.compare_split) && out.preview_effects) {
            const float split = std::clamp(*args.compare_split, 0.0F, 1.0F);
            if (split > 0 && split < 1) {
                out.compare_split = split;
            } else if (split >= 1) {
                // The whole picture is the "before" side.
                out.preview_effects = false;
            }
        }
    }
    out.motion = args.motion_proxy == true && !out.settled;
    out.composite = args.force_composite == true || out.pregrade;
    out.motion_divisor = motion_divisor_for(args.preview_scale);
    if (args.dispatch_page && args.dispatch_seq) out.dispatch_stamp = preview::DispatchStamp{*args.dispatch_page, *args.dispatch_seq};
    return out;
}

std::string scrub_cycle_line(double time, bool settled, bool painted, double total_ms, std::optional<double> gap_ms) {
    char head[160];
    std::snprintf(head, sizeof head, "scrub_ipc t=%.2f settled=%s painted=%s total_ms=%.1f gap_ms=", time,
                  settled ? "true" : "false", painted ? "true" : "false", total_ms);
    std::string line = head;
    if (gap_ms) {
        char gap[40];
        std::snprintf(gap, sizeof gap, "%.1f", *gap_ms);
        line += gap;
    } else {
        line += "-";
    }
    return line;
}

ScrubCycle ScrubCycle::start() {
    return ScrubCycle(preview::scrub_diag_enabled() ? std::optional(Clock::now()) : std::nullopt);
}

void ScrubCycle::end(bool settled, bool painted, double time) const {
    if (!started_) return;
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> previous;
    {
        std::lock_guard lock(last_scrub_end_mutex);
        previous = std::exchange(last_scrub_end, now);
    }
    std::optional<double> gap;
    if (previous) gap = std::max(0.0, millis(*started_ - *previous));
    if (preview::scrub_diag_enabled()) {
        preview::scrub_diag::write_diagnostic(scrub_cycle_line(time, settled, painted, millis(now - *started_), gap));
    }
}

runtime::Task<Result<MetalScrubResult>> metal_scrub(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::shared_ptr<preview::MetalPreviewState> preview,
                                                    std::string sequence_id, double time_secs, MetalScrubArgs args) {
    write_ipc_line("scrub_ipc_enter", args.dispatch_seq);
    cache::cancel_program_cache_warming();
    preview::gpu_clock_boost().touch();
    if (playback::native_loop_owns_program_surface(*preview)) co_return MetalScrubResult{false};

    const DerivedScrub derived = derive_scrub(args);
    mlt_frame::presented::set_program_view({derived.compare_split, derived.preview_effects, derived.pregrade});

    if (derived.compare_split) {
        auto comparing =
            compare::run_mlt_compare_scrub(app, preview, std::move(sequence_id), time_secs, *derived.compare_split, false);
        Result<bool> compared = co_await std::move(comparing);
        release_priority_if(derived.settled);
        if (!compared) co_return std::unexpected(std::move(compared.error()));
        co_return MetalScrubResult{*compared};
    }

    const ScrubCycle cycle = ScrubCycle::start();
    mlt_path::ProgramScrubRequest request;
    request.dispatch_stamp = derived.dispatch_stamp;
    request.app = app;
    request.app_state = session->shared_state();
    request.preview = preview;
    request.sequence_id = std::move(sequence_id);
    request.time = time_secs;
    request.preview_effects = derived.preview_effects;
    request.settled = derived.settled;
    request.motion = derived.motion;
    request.composite = derived.composite;
    request.pregrade = derived.pregrade;
    request.motion_divisor = derived.motion_divisor;
    auto running = mlt_path::run_mlt_program_path(std::move(request));
    Result<bool> painted = co_await std::move(running);

    cycle.end(derived.settled, painted && *painted, time_secs);
    if (app) preview::program_picture::publish(*app);
    write_ipc_line("scrub_ipc_exit", args.dispatch_seq);
    release_priority_if(derived.settled);
    if (!painted) co_return std::unexpected(std::move(painted.error()));
    co_return MetalScrubResult{*painted};
}

namespace {

// The arguments in their order; the first that cannot be read is answered
// before the command runs.
struct ReadArgs {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::ProjectSession> session;
    std::shared_ptr<preview::MetalPreviewState> preview;
    std::string sequence_id;
    double time_secs = 0;
    MetalScrubArgs optional;
};

ipc::ArgResult<ReadArgs> read_args(const ipc::IpcCall& call) {
    ReadArgs out;
    auto app = ipc::app_arg(call, "app");
    if (!app) return std::unexpected(std::move(app.error()));
    out.app = *app;
    auto session = ipc::session_arg(call, "appState");
    if (!session) return std::unexpected(std::move(session.error()));
    out.session = std::move(*session);
    auto preview = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!preview) return std::unexpected(std::move(preview.error()));
    out.preview = std::move(*preview);
    auto id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id) return std::unexpected(std::move(id.error()));
    out.sequence_id = std::move(*id);
    auto time = ipc::json_arg<double>(call, "timeSecs");
    if (!time) return std::unexpected(std::move(time.error()));
    out.time_secs = *time;

    // Accepted and ignored.
    if (auto ignored = ipc::optional_json_arg<bool>(call, "compositeTextRender"); !ignored) {
        return std::unexpected(std::move(ignored.error()));
    }
    MetalScrubArgs& o = out.optional;
    const auto take = [&]<class T>(std::optional<T>& into, std::string_view key) -> std::optional<ipc::ArgFailure> {
        auto read = ipc::optional_json_arg<T>(call, key);
        if (!read) return std::move(read.error());
        into = std::move(*read);
        return std::nullopt;
    };
    if (auto failed = take(o.preview_effects_enabled, "previewEffectsEnabled")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.compare_split, "compareSplit")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.render_intent, "renderIntent")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.motion_proxy, "motionProxy")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.force_composite, "forceComposite")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.pre_grade, "preGrade")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.dispatch_page, "dispatchPage")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.dispatch_seq, "dispatchSeq")) return std::unexpected(std::move(*failed));
    if (auto failed = take(o.preview_scale, "previewScale")) return std::unexpected(std::move(*failed));
    return out;
}

runtime::Task<ipc::Answer> metal_scrub_handler(const ipc::IpcCall& call) {
    auto read = read_args(call);
    if (!read) co_return ipc::message_failure(read.error().message);
    ReadArgs args = std::move(*read);
    auto scrubbing = metal_scrub(args.app, std::move(args.session), std::move(args.preview),
                                 std::move(args.sequence_id), args.time_secs, std::move(args.optional));
    Result<MetalScrubResult> result = co_await std::move(scrubbing);
    if (!result) co_return ipc::error_failure(result.error());
    co_return ipc::json_answer(nlohmann::json{{"painted", result->painted}});
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "metal_scrub", &metal_scrub_handler);
}

}  // namespace tavik::commands::metal_preview::program::router
