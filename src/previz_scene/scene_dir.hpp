#pragma once
// Where a scene lives, from what a caller names: an absolute folder path
// (the page and the agent's tools pass back what they were given) or a
// scene name (what a person or the model types). Every answer lies inside
// the project: an absolute path is compared canonically (links followed),
// and a "scene.json" that is a link to another folder's file is refused, so
// a write through the answer never lands elsewhere. New scenes go in the
// project's "Previz" folder, which must be a real directory if it exists.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "runtime/runtime.hpp"

namespace tavik::previz_scene {

// An absolute address: its canonical path when it is a folder inside (not
// equal to) the project whose "scene.json" is its own; Io when it or its
// "scene.json" does not resolve; EditRejected "scene address must name an
// existing scene inside the current project" otherwise.
// A name: checked by checked_folder_name; the one scene folder of that exact
// name in the project (its canvas copy when there is one), else the canvas
// scene of that name, else <project>/Previz/<name>, which need not exist.
// Two folders of the name: EditRejected "more than one scene is named
// "<name>"; use the exact scene_dir from scene_get".
Result<std::filesystem::path> scene_dir(const std::filesystem::path& project, std::string_view address);

struct SceneWrite {
    std::filesystem::path folder;
    Scene scene;
};

// A new, empty, validated scene named `name` (trimmed) in the folder
// scene_dir gives for it, which must not exist yet: EditRejected
// "\"<name>\" is already a scene or a folder in the project; pick another
// name". The id is twelve lower-case hexadecimal digits. Nothing is made
// when validation refuses (fps 0, fps 300). "scene.json" is written
// atomically; a folder made before a failed write stays.
runtime::Task<Result<SceneWrite>> create_scene(std::filesystem::path project, std::string name, double fps);

}  // namespace tavik::previz_scene
