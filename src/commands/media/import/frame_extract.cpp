#include "commands/media/import/frame_extract.hpp"

#include "media/frame_stills.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/json.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::import {

namespace {

namespace fs = std::filesystem;

runtime::Task<ipc::Answer> extract_frame_to_temp_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto sessions = ipc::state_arg<mlt_engine::session::MltThumbnailSessionManager>(call, "thumbnailSessions");
    if (!sessions) co_return ipc::message_failure(sessions.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) co_return ipc::message_failure(media_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto path = co_await extract_frame_to_temp((*session)->shared_state(), std::move(*sessions),
                                               std::move(*media_id), *time_secs);
    if (!path) co_return ipc::error_failure(path.error());
    co_return ipc::value_answer(*path);
}

}  // namespace

runtime::Task<Result<fs::path>> frames_folder(state::app::AppState& state) {
    {
        auto watcher = co_await state.project.workspace_watcher.read();
        if (*watcher) co_return (*watcher)->root() / ".tavik" / "cache" / "ai-studio-frames";
    }
    auto data = utils::data_dir();
    if (!data) co_return std::unexpected(TavikError::internal("cannot resolve app data dir: " + data.error().to_string()));
    co_return *data / "ai-studio-frames";
}

runtime::Task<Result<std::string>> extract_frame_to_temp(std::shared_ptr<state::app::AppState> state,
                                                         thumbnail::SharedThumbnailSessions sessions,
                                                         std::string media_id, double time_secs) {
    const auto id = utils::Uuid::parse(media_id);
    if (!id) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid media_id: " + json::detail::uuid_parse_error(media_id)));
    }
    auto folder = co_await frames_folder(*state);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto written = co_await extract_frame_into(state, *id, time_secs, std::move(*folder), std::move(sessions));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return utils::lossy_utf8(written->native());
}

Result<void> register_frame_extract_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "extract_frame_to_temp", &extract_frame_to_temp_call);
}

}  // namespace tavik::commands::media::import
