#include "commands/audio_peak.hpp"

#include <optional>
#include <utility>

#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::commands::audio_peak {

namespace as = audio_source;
namespace aa = mlt_engine::audio_analysis;

runtime::Task<Result<double>> analyze_audio_peak(std::shared_ptr<state::app::AppState> state,
                                                 std::shared_ptr<const mlt::MltRuntime> runtime, std::string path,
                                                 double start_secs, double end_secs) {
    Result<types::MediaItem> item = co_await as::resolve_project_media(*state, std::move(path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) {
        co_return std::unexpected(TavikError::edit_rejected("media " + utils::debug_quoted(item->file_name) +
                                                            " has no audio to normalize"));
    }
    auto options = as::source_analysis_options(*item, false, start_secs, end_secs);
    if (!options) co_return std::unexpected(std::move(options.error()));
    auto permit = co_await as::take_analysis_permit(state->render.render_slots, as::kAnalyzeAudioPeak);
    if (!permit) co_return std::unexpected(std::move(permit.error()));
    auto work = [item = std::move(*item), options = *options](const mlt::MltRuntime& mlt) {
        return aa::analyze_source_sample_peak(mlt, item, options);
    };
    Result<std::optional<double>> peak = co_await as::run_mlt_audio_analysis<std::optional<double>>(
        std::move(runtime), state->session.mlt_diagnostics, as::kAnalyzeAudioPeak.label, std::move(work));
    permit->release();
    if (!peak) co_return std::unexpected(std::move(peak.error()));
    if (!*peak) co_return std::unexpected(TavikError::edit_rejected("cannot normalize a silent audio range"));
    co_return **peak;
}

namespace {

runtime::Task<Result<double>> analyze_audio_peak_command(std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<mlt::MltRuntime> runtime, std::string path,
                                                         double start_secs, double end_secs) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await analyze_audio_peak(state, runtime, path, start_secs, end_secs);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "analyze_audio_peak", &analyze_audio_peak_command, ipc::arg::session("state"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<std::string>("path"),
                             ipc::arg::json<double>("startSecs"), ipc::arg::json<double>("endSecs"));
}

}  // namespace tavik::commands::audio_peak
