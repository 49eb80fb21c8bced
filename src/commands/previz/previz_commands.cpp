#include "commands/previz/previz_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/previz/edit_scene.hpp"
#include "commands/previz/scene_commands.hpp"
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

runtime::Task<ipc::Answer> list_previz_scenes_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto listing = list_scenes((*session)->state());
    std::vector<std::string> folders = co_await std::move(listing);
    co_return ipc::value_answer(folders);
}

runtime::Task<ipc::Answer> create_previz_scene_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto name = ipc::json_arg<std::string>(call, "name");
    if (!name) co_return ipc::message_failure(name.error().message);
    auto expected = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!expected) co_return ipc::message_failure(expected.error().message);
    auto creating = create_scene_named((*session)->state(), std::move(*name), std::move(*expected));
    auto created = co_await std::move(creating);
    if (!created) co_return ipc::error_failure(created.error());
    co_return ipc::value_answer(*created);
}

// The scene as compact JSON, as "scene.json" would hold it.
runtime::Task<ipc::Answer> read_previz_scene_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_dir = ipc::json_arg<std::string>(call, "sceneDir");
    if (!scene_dir) co_return ipc::message_failure(scene_dir.error().message);
    auto reading = read_project_scene((*session)->state(), std::move(*scene_dir));
    auto scene = co_await std::move(reading);
    if (!scene) co_return ipc::error_failure(scene.error());
    auto text = json::to_text(*scene, previz_scene::kSceneCompact);
    if (!text) co_return ipc::error_failure(TavikError::serialization(text.error().to_string()));
    co_return ipc::value_answer(ipc::JsonText{std::move(*text)});
}

runtime::Task<ipc::Answer> clone_previz_scene_to_canvas_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_dir = ipc::json_arg<std::string>(call, "sceneDir");
    if (!scene_dir) co_return ipc::message_failure(scene_dir.error().message);
    auto cloning = clone_scene_to_canvas((*session)->state(), std::move(*scene_dir));
    auto copy = co_await std::move(cloning);
    if (!copy) co_return ipc::error_failure(copy.error());
    co_return ipc::value_answer(*copy);
}

runtime::Task<ipc::Answer> previz_canvas_scene_dir_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_id = ipc::json_arg<std::string>(call, "sceneId");
    if (!scene_id) co_return ipc::message_failure(scene_id.error().message);
    auto locating = canvas_scene_folder((*session)->state(), std::move(*scene_id));
    auto folder = co_await std::move(locating);
    if (!folder) co_return ipc::error_failure(folder.error());
    co_return ipc::value_answer(*folder);
}

runtime::Task<ipc::Answer> write_previz_shots_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto scene_dir = ipc::json_arg<std::string>(call, "sceneDir");
    if (!scene_dir) co_return ipc::message_failure(scene_dir.error().message);
    auto writing = write_shots((*session)->state(), std::move(*scene_dir));
    auto files = co_await std::move(writing);
    if (!files) co_return ipc::error_failure(files.error());
    co_return ipc::value_answer(*files);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const std::pair<const char*, ipc::AsyncHandler> handlers[] = {
        {"edit_previz_scene", &edit_previz_scene_call},
        {"list_previz_scenes", &list_previz_scenes_call},
        {"create_previz_scene", &create_previz_scene_call},
        {"read_previz_scene", &read_previz_scene_call},
        {"clone_previz_scene_to_canvas", &clone_previz_scene_to_canvas_call},
        {"previz_canvas_scene_dir", &previz_canvas_scene_dir_call},
        {"write_previz_shots", &write_previz_shots_call},
    };
    for (const auto& [name, handler] : handlers) {
        if (auto registered = ipc::register_async_handler(dispatcher, name, handler); !registered) return registered;
    }
    return {};
}

}  // namespace tavik::commands::previz
