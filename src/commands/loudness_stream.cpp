#include "commands/loudness_stream.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "platform/app_handle.hpp"
#include "runtime/guarded.hpp"
#include "runtime/oneshot.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"

namespace tavik::commands::loudness_stream {

namespace as = audio_source;
namespace aa = mlt_engine::audio_analysis;
namespace la = mlt_engine::loudness_analysis;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::loudness_stream";

// What the stream's task leaves behind: nothing when it ended normally,
// the fault's text when it did not.
using TaskEnd = std::optional<std::string>;

struct LoudnessStreamHandle {
    std::shared_ptr<std::atomic<bool>> cancel;
    runtime::OneShotReceiver<TaskEnd> done;
};

using StreamSlot = std::optional<LoudnessStreamHandle>;

runtime::MutexLocked<StreamSlot>& handle_slot() {
    static runtime::MutexLocked<StreamSlot> slot;
    return slot;
}

nlohmann::json reading(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Takes the stream out of the slot, cancels it and waits for its task.
runtime::Task<void> stop_slot(StreamSlot& slot) {
    if (!slot) co_return;
    LoudnessStreamHandle handle = std::move(*slot);
    slot.reset();
    handle.cancel->store(true, std::memory_order_seq_cst);
    const std::optional<TaskEnd> ended = co_await handle.done.receive();
    if (!ended || *ended) {
        log::warn(kLogTarget, "MLT loudness stream worker failed to join",
                  {{"error", ended ? **ended : std::string("the task was dropped")}});
    }
}

struct StreamTask {
    platform::AppHandle* app;
    types::MediaItem item;
    mlt::timeline::AudioRenderOptions options;
    std::shared_ptr<const mlt::MltRuntime> runtime;
    std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics;
    std::shared_ptr<mlt_engine::MltOperationObservation> observation;
    std::shared_ptr<std::atomic<bool>> cancel;
    runtime::OneShotSender<TaskEnd> done;

    void operator()() const {
        try {
            run();
            done.send(TaskEnd());
        } catch (...) {
            done.send(TaskEnd(as::detail::fault_text(std::current_exception())));
        }
    }

    void run() const {
        const auto quiet = utils::process::BackgroundQosGuard::enter();
        const mlt_engine::MltActiveSession active =
            diagnostics->begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
        platform::AppHandle* const events = app;
        const auto result = la::analyze_source_loudness_controlled(
            *runtime, item, options, cancel, [events](const la::LoudnessAnalysisSnapshot& snapshot) {
                try {
                    events->emit_all(kLoudnessUpdateEvent, loudness_sample(snapshot));
                } catch (...) {
                    // A sample the shell could not send is dropped; the meter goes on.
                }
            });
        aa::finish_audio_analysis_observation(*observation, result);
        const bool cancelled = !result && result.error().mlt() != nullptr &&
                               result.error().mlt()->is<mlt::mlt_error_kind::AudioAnalysisCancelled>();
        if (!result && !cancelled) {
            log::warn(kLogTarget, "MLT loudness stream ended with an error", {{"error", result.error().message()}});
        }
    }
};

runtime::Task<Result<void>> start_command(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                          std::shared_ptr<mlt::MltRuntime> runtime, std::string media_id,
                                          double source_in, double source_out) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await start_loudness_stream(app, state, runtime, media_id, source_in, source_out);
}

}  // namespace

nlohmann::json loudness_sample(const la::LoudnessAnalysisSnapshot& snapshot) {
    return nlohmann::json{{"t", snapshot.position_secs},
                          {"lufs_m", reading(snapshot.momentary_lufs)},
                          {"lufs_s", reading(snapshot.short_term_lufs)},
                          {"lufs_i", reading(snapshot.integrated_lufs)},
                          {"lra", reading(snapshot.lra)},
                          {"true_peak_dbfs", reading(snapshot.true_peak_dbfs)}};
}

runtime::Task<Result<void>> start_loudness_stream(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                  std::shared_ptr<const mlt::MltRuntime> runtime,
                                                  std::string media_id, double source_in, double source_out) {
    Result<types::MediaItem> item = co_await as::resolve_project_media_id(*state, std::move(media_id));
    if (!item) co_return std::unexpected(std::move(item.error()));
    auto slot = co_await handle_slot().lock();
    co_await stop_slot(*slot);
    if (!item->media_info.has_audio) co_return Result<void>();
    auto options = as::source_analysis_options(*item, true, source_in, source_out);
    if (!options) co_return std::unexpected(std::move(options.error()));

    auto observation = std::make_shared<mlt_engine::MltOperationObservation>(state->session.mlt_diagnostics->begin_operation(
        mlt_engine::MltSessionKind::OfflineAnalysis, as::kStreamLoudnessLabel, false));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = runtime::oneshot<TaskEnd>();
    StreamTask task{app,         std::move(*item), *options, std::move(runtime), state->session.mlt_diagnostics,
                    observation, cancel,           sender};
    asio::post(runtime::blocking_pool(), std::move(task));
    *slot = LoudnessStreamHandle{cancel, std::move(receiver)};
    co_return Result<void>();
}

runtime::Task<void> stop_loudness_stream() {
    auto slot = co_await handle_slot().lock();
    co_await stop_slot(*slot);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "start_loudness_stream", &start_command, ipc::arg::app("app"),
                                       ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                                       ipc::arg::json<std::string>("mediaId"), ipc::arg::json<double>("sourceIn"),
                                       ipc::arg::json<double>("sourceOut"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "stop_loudness_stream", &stop_loudness_stream);
}

}  // namespace tavik::commands::loudness_stream
