#include "commands/speech_segments.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "media_embeddings/speech_segments.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::speech_segments {

namespace {

runtime::Task<Result<std::vector<SpeechSegment>>> analyze_speech_segments(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime, std::string media_id,
    double source_in, double source_out, std::optional<SpeechDetectionParams> params) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    Result<types::MediaItem> item = co_await audio_source::resolve_project_media_id(*state, std::move(media_id));
    if (!item) co_return std::unexpected(std::move(item.error()));
    co_return co_await analyze_item_speech(std::move(runtime), state->session.mlt_diagnostics, std::move(*item),
                                           source_in, source_out, std::move(params));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "analyze_speech_segments", &analyze_speech_segments,
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::json<std::string>("mediaId"), ipc::arg::json<double>("sourceIn"),
                             ipc::arg::json<double>("sourceOut"),
                             ipc::arg::optional<SpeechDetectionParams>("params"));
}

}  // namespace tavik::commands::speech_segments
