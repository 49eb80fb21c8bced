#include "commands/previz/previz_commands.hpp"

#include <string>
#include <utility>

#include "commands/previz/edit_scene.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::previz {

namespace {

// sceneDir, edit (a SceneEdit, object or array form), label; the answer is
// the scene as it now stands in the file, as compact JSON.
runtime::Task<ipc::Answer> edit_previz_scene_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_dir = ipc::json_arg<std::string>(call, "sceneDir");
    if (!scene_dir) co_return ipc::message_failure(scene_dir.error().message);
    auto edit = ipc::json_arg<previz_scene::SceneEdit>(call, "edit");
    if (!edit) co_return ipc::message_failure(edit.error().message);
    auto label = ipc::json_arg<std::string>(call, "label");
    if (!label) co_return ipc::message_failure(label.error().message);
    auto editing = edit_scene((*session)->shared_state(), std::move(*scene_dir), std::move(*edit), std::move(*label),
                              false);
    auto edited = co_await std::move(editing);
    if (!edited) co_return ipc::error_failure(edited.error());
    auto text = json::to_text(edited->scene, previz_scene::kSceneCompact);
    if (!text) co_return ipc::error_failure(TavikError::serialization(text.error().to_string()));
    co_return ipc::value_answer(ipc::JsonText{std::move(*text)});
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "edit_previz_scene", &edit_previz_scene_call);
}

}  // namespace tavik::commands::previz
