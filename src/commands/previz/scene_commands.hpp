#pragma once
// What the previz page asks of the scenes of the project open in its
// window: the list, a new scene, one scene as it reads, the agent's canvas
// copy of a scene and where a canvas scene lives, and a scene's shot pages.
// Every folder the page names is first resolved with project_scene, so no
// command reads or writes a scene outside the open project.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::previz {

// The scene folders of the project, one level of the walk below its root;
// empty (never an error) when the window has no project folder.
runtime::Task<std::vector<std::string>> list_scenes(state::app::AppState& state);

// A new scene named `name` (trimmed; "Kitchen 2", "Kitchen 3", … when the
// name is taken by a scene, a canvas scene, a folder or a file) inside the
// project's "Previz" folder, at the active sequence's frame rate (else the
// first sequence's, else 30). The lifecycle lock is held throughout.
// EditRejected "The scene's project is no longer open" when
// `expected_project_root` is not the open project's folder (Io when either
// cannot be made canonical).
runtime::Task<Result<std::string>> create_scene_named(state::app::AppState& state, std::string name,
                                                      std::string expected_project_root);

// The frame rate a new scene takes from the project's sequences.
double new_scene_fps(const types::ProjectState& project);

runtime::Task<Result<previz_scene::Scene>> read_project_scene(state::app::AppState& state, std::string scene_dir);

// The canvas copy of the scene, made when there is none; the same folder on
// every call.
runtime::Task<Result<std::string>> clone_scene_to_canvas(state::app::AppState& state, std::string scene_dir);

// The canvas folder of `scene_id`, made when missing.
runtime::Task<Result<std::string>> canvas_scene_folder(state::app::AppState& state, std::string scene_id);

// The shot pages of every camera, written into the scene folder on the
// blocking pool; the paths in camera order, unchanged pages included.
runtime::Task<Result<std::vector<std::string>>> write_shots(state::app::AppState& state, std::string scene_dir);

}  // namespace tavik::commands::previz
