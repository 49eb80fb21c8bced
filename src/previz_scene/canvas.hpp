#pragma once
// The agent's canvas copies of scenes: a scene it works on lives on in
// <project>/.tavik/ai-studio/media/Previz/<scene id>/, and a scene named by
// the model resolves to that copy when there is one. The folder is built
// from the scene's own "id", which a hand-edited file may set to anything,
// so only an id of the element id form (1-64 letters, digits, "-", "_") is
// ever joined to a path: "../../x" names no copy.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavik::previz_scene::canvas {

// <project>/.tavik/ai-studio/media/Previz.
std::filesystem::path canvas_root(const std::filesystem::path& project);

// The canvas copy of the scene in `scene_folder`: the folder named after the
// scene's id in the canvas root when that is a directory (not a link)
// holding a regular "scene.json". None when the scene does not read, its
// id is not of the id form, or there is no copy.
std::optional<std::filesystem::path> copy_of(const std::filesystem::path& project,
                                             const std::filesystem::path& scene_folder);

// The first folder of the canvas root, in sorted order, whose scene reads
// and is named exactly `name`; none when there is none.
std::optional<std::filesystem::path> canvas_scene_named(const std::filesystem::path& project, std::string_view name);

}  // namespace tavik::previz_scene::canvas
