#pragma once
// The scene folders of a project: any folder, up to four levels down, that
// holds a regular "scene.json". Links are never followed, so the walk stays
// inside the project, and hidden folders (".tavik", ".git") are skipped.

#include <filesystem>
#include <vector>

namespace tavik::previz_scene::find_scenes {

// Appends to `out`, in sorted path order, every directory entry of `folder`
// (not a link, not starting with ".") that holds a regular file
// "scene.json" (not a link); an entry without one is searched in turn while
// `depth` is at most 3, one level deeper. A folder that cannot be read adds
// nothing.
void walk(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

}  // namespace tavik::previz_scene::find_scenes
