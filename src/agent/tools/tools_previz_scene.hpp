#pragma once
// The agent's previz scene tools behind one entry: `execute` reads the
// call's arguments strictly, finds the scene in the open project, runs the
// tool and answers compact JSON (keys in byte order) or the tool error.
// Staging goes through `stage`, which writes "scene.json" as one undoable,
// digest-checked replacement (or joins the agent turn's open group) and
// then tells the agent what the staged scene looks like.
//
//   auto outcome = co_await execute("scene_stage", args_text, app, state, staged);
//   auto staged = co_await stage(state, "Kitchen", edit, "Stage Previz Scene", true);

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tools_previz.hpp"
#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene/scene_edit.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_previz {

// Past this many bytes of compact text, scene_get answers a summary of ids
// in place of the whole document, so one large scene cannot flood the
// agent's context.
inline constexpr std::size_t kSceneViewLimit = 60000;

inline constexpr std::string_view kStageLabel = "Stage Previz Scene";
inline constexpr std::string_view kSetCameraLabel = "Set Previz Camera";

// The folder of the scene `name` in the open project (which need not exist
// yet): the project root, then the scene model's name or address check, so
// a name cannot lead outside the project. Both errors pass through.
runtime::Task<Result<std::filesystem::path>> scene_dir_named(state::app::AppState& state, std::string name);

// scene_dir_named whose folder holds a regular "scene.json"; otherwise
// "no scene named "<name>"; scene_get lists the scenes, scene_stage starts one".
runtime::Task<Result<std::filesystem::path>> existing_scene(state::app::AppState& state, std::string name);

// Where the scene's shot pages live (the project scene a canvas copy came
// from); the folder itself when that cannot be resolved.
runtime::Task<std::filesystem::path> shots_of(state::app::AppState& state, std::filesystem::path scene_dir);

// shots_of, created when missing.
runtime::Task<Result<std::filesystem::path>> ready_shots_of(state::app::AppState& state,
                                                            std::filesystem::path scene_dir);

// Per camera in scene order: its id and the id of the first media item
// whose file is the camera's "<code>.html" in the shots folder (paths
// compared lexically, so "a//b" and "a/./b" match "a/b").
using ShotMedia = std::vector<std::pair<std::string, std::optional<std::string>>>;
runtime::Task<ShotMedia> shot_media(state::app::AppState& state, std::filesystem::path scene_dir,
                                    previz_scene::Scene scene);

// The listing of the scenes the agent may see, or one scene's view.
runtime::Task<Result<nlohmann::json>> scene_get(state::app::AppState& state, SceneGetArgs args);

// The scene-wide summary that stands in for a document past the limit.
nlohmann::json scene_summary(const previz_scene::Scene& scene);

// Applies `edit` to the scene named `scene` (created first when
// `may_create` and it has no "scene.json"), then answers the staged scene's
// summary with the notes of the checks.
runtime::Task<Result<nlohmann::json>> stage(std::shared_ptr<state::app::AppState> state, std::string scene,
                                            previz_scene::SceneEdit edit, std::string label, bool may_create);

namespace camera_shorthand {

// One camera value: drops `name` beside a string `id` and `code`; answers
// the id when it did.
std::optional<std::string> take_redundant_names(nlohmann::json& camera);

// The three passes over `cameras` (names dropped, shot sizes given their
// "-up", a camera-wide `move` spread to its marks); the ids whose name was
// dropped, in camera order. Never fails; values of other types stay.
std::vector<std::string> read(nlohmann::json& args);

}  // namespace camera_shorthand

// The entry of the seven scene tools: (result text, error flag) as an
// outcome. `staged` is handed to shot placement and read by nothing else.
runtime::Task<ToolOutcome> execute(std::string name, std::string args, platform::AppHandle* app,
                                   std::shared_ptr<state::app::AppState> state, bool staged);

}  // namespace tavik::commands::agent_tools::tools_previz
