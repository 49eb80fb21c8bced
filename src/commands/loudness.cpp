#include "commands/loudness.hpp"
#include "utils/json/value.hpp"

#include <utility>

#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::loudness {

namespace as = audio_source;
namespace la = mlt_engine::loudness_analysis;

runtime::Task<Result<LoudnessMeasurement>> measure_media_range(std::shared_ptr<state::app::AppState> state,
                                                               std::shared_ptr<const mlt::MltRuntime> runtime,
                                                               std::string media_id, double source_in,
                                                               double source_out) {
    Result<types::MediaItem> item = co_await as::resolve_project_media_id(*state, std::move(media_id));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) co_return LoudnessMeasurement{};
    auto options = as::source_analysis_options(*item, true, source_in, source_out);
    if (!options) co_return std::unexpected(std::move(options.error()));
    auto permit = co_await as::take_analysis_permit(state->render.render_slots, as::kMeasureClipLoudness);
    if (!permit) co_return std::unexpected(std::move(permit.error()));
    auto work = [item = std::move(*item), options = *options](const mlt::MltRuntime& mlt) {
        return la::analyze_source_loudness(mlt, item, options);
    };
    Result<la::LoudnessAnalysisReport> report = co_await as::run_mlt_audio_analysis<la::LoudnessAnalysisReport>(
        std::move(runtime), state->session.mlt_diagnostics, as::kMeasureClipLoudness.label, std::move(work));
    permit->release();
    if (!report) co_return std::unexpected(std::move(report.error()));
    co_return LoudnessMeasurement{report->integrated_lufs, report->true_peak_dbtp, report->lra, report->max_momentary_lufs};
}

namespace {

runtime::Task<Result<LoudnessMeasurement>> measure_clip_loudness(std::shared_ptr<state::ProjectSession> session,
                                                                 std::shared_ptr<mlt::MltRuntime> runtime,
                                                                 std::string media_id, double source_in,
                                                                 double source_out) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await measure_media_range(state, runtime, media_id, source_in, source_out);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "measure_clip_loudness", &measure_clip_loudness, ipc::arg::session("state"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<std::string>("mediaId"),
                             ipc::arg::json<double>("sourceIn"), ipc::arg::json<double>("sourceOut"));
}

}  // namespace tavik::commands::loudness

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::loudness::LoudnessMeasurement);
