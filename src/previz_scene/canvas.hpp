#pragma once
// The agent's canvas copies of scenes: a scene it works on lives on in
// <project>/.tavik/ai-studio/media/Previz/<scene id>/, apart from the
// user's own scene folders, and a scene named by the model resolves to that
// copy when there is one. The folder is built from the scene's own "id",
// which a hand-edited file may set to anything, so only an id of the
// element id form (1-64 letters, digits, "-", "_") is ever joined to a
// path: "../../x" names no copy. Links inside the canvas are not followed.
// Every operation takes the project root (the folder holding ".tavik").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"

namespace tavik::previz_scene::canvas {

// <project>/.tavik/ai-studio/media/Previz.
std::filesystem::path canvas_root(const std::filesystem::path& project);

// The canvas folder of `id`, made if missing. EditRejected "scene id
// "<id>" must be letters, digits, - or _" for any other id; Io when the
// folder cannot be made.
Result<std::filesystem::path> canvas_scene_dir(const std::filesystem::path& project, std::string_view id);

// The canvas copy of the scene in `scene_folder`, made when there is none:
// scene.json (and intent.json when the scene has one and the copy not)
// written under a staging name and renamed into place. An existing copy is
// never overwritten, so edits made to it survive; a folder already in the
// canvas is returned as it is. The scene reader's refusal, or Io.
Result<std::filesystem::path> clone_to_canvas(const std::filesystem::path& project,
                                              const std::filesystem::path& scene_folder);

// The canvas copy of the scene in `scene_folder`: the folder named after the
// scene's id in the canvas root when that is a directory (not a link)
// holding a regular "scene.json". None when the scene does not read, its
// id is not of the id form, or there is no copy.
std::optional<std::filesystem::path> copy_of(const std::filesystem::path& project,
                                             const std::filesystem::path& scene_folder);

// The canvas folders (directories, not links) holding a regular
// "scene.json", in sorted path order; empty when there is no canvas.
std::vector<std::filesystem::path> find_canvas_scenes(const std::filesystem::path& project);

// The first of find_canvas_scenes whose scene reads and is named exactly
// `name`; none when there is none.
std::optional<std::filesystem::path> canvas_scene_named(const std::filesystem::path& project, std::string_view name);

struct AgentScene {
    std::string name;               // the project folder's name, or a canvas-only scene's own name
    std::filesystem::path folder;   // where to read and edit it
    Scene scene;
};

// The project's scene folders in walk order (each through its canvas copy
// when it has one), then the canvas copies no project folder led to. Scenes
// that do not read are left out.
std::vector<AgentScene> scenes_for_agent(const std::filesystem::path& project);

// Where the shot pages of `scene_folder` go: the folder itself for a
// project scene; for a canvas copy, the first project scene folder named
// like its scene, else <project>/Previz/<the scene's name> ("Scene" when
// the name cannot be a folder name). The scene reader's refusal.
Result<std::filesystem::path> shots_dir(const std::filesystem::path& project,
                                        const std::filesystem::path& scene_folder);

// shots_dir, created with its missing parents (Io when it cannot be).
Result<std::filesystem::path> ready_shots_dir(const std::filesystem::path& project,
                                              const std::filesystem::path& scene_folder);

}  // namespace tavik::previz_scene::canvas
