#include "commands/scene_detect.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_source.hpp"
#include "ipc/bind.hpp"
#include "media_embeddings/scene_changes.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::scene_detect {

namespace {

runtime::Task<Result<std::vector<double>>> analyze_scene_changes(
    std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string media_id, double source_in,
    double source_out, std::optional<SceneDetectionParams> /*params: nothing to tune*/) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    Result<types::MediaItem> item = co_await audio_source::resolve_project_media_id(*state, std::move(media_id));
    if (!item) co_return std::unexpected(std::move(item.error()));
    co_return co_await detect_scene_changes(sessions->client(), std::move(*item), source_in, source_out);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "analyze_scene_changes", &analyze_scene_changes,
                             ipc::arg::session("state"),
                             ipc::arg::state<mlt_engine::session::MltThumbnailSessionManager>("thumbnailSessions"),
                             ipc::arg::json<std::string>("mediaId"), ipc::arg::json<double>("sourceIn"),
                             ipc::arg::json<double>("sourceOut"), ipc::arg::optional<SceneDetectionParams>("params"));
}

}  // namespace tavik::commands::scene_detect
