#include "commands/previz_extract/extract_commands.hpp"

#include <string>
#include <utility>

#include "commands/previz/project_scene.hpp"
#include "commands/previz_extract/extract_scene.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::previz_extract {

namespace {

// sceneDir, request (an ExtractionRequest, object or array form); the
// answer is the imported media item.
runtime::Task<ipc::Answer> extract_previz_media_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_dir = ipc::json_arg<std::string>(call, "sceneDir");
    if (!scene_dir) co_return ipc::message_failure(scene_dir.error().message);
    auto request = ipc::json_arg<ExtractionRequest>(call, "request");
    if (!request) co_return ipc::message_failure(request.error().message);
    std::shared_ptr<state::app::AppState> state = (*session)->shared_state();

    auto resolving = commands::previz::project_scene(*state, std::move(*scene_dir));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return ipc::error_failure(folder.error());
    auto extracting = extract_scene(**app, state, std::filesystem::path(*folder), std::move(request->selection),
                                    camera_with_id(std::move(request->camera_id)));
    auto item = co_await std::move(extracting);
    if (!item) co_return ipc::error_failure(item.error());
    co_return ipc::record_answer(*item);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "extract_previz_media", &extract_previz_media_call);
}

}  // namespace tavik::commands::previz_extract
