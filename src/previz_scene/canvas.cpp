#include "previz_scene/canvas.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "persistence/dirs.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_scene_checks/checks.hpp"

namespace tavik::previz_scene::canvas {

namespace fs = std::filesystem;

namespace {

bool holds_scene_file(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    return fs::is_regular_file(fs::symlink_status(folder / "scene.json", ec));
}

}  // namespace

fs::path canvas_root(const fs::path& project) { return commands::project::ai_studio_media_root(project) / "Previz"; }

std::optional<fs::path> copy_of(const fs::path& project, const fs::path& scene_folder) {
    auto scene = read_scene(scene_folder);
    if (!scene || !checks::is_valid_id(scene->id)) return std::nullopt;
    fs::path copy = canvas_root(project) / scene->id;
    if (!holds_scene_file(copy)) return std::nullopt;
    return copy;
}

std::optional<fs::path> canvas_scene_named(const fs::path& project, std::string_view name) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(canvas_root(project), ec), end; !ec && it != end; it.increment(ec)) {
        // A link could lead out of the project; only real folders count.
        if (fs::is_directory(it->symlink_status(ec))) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        auto scene = read_scene(folder);
        if (scene && scene->name == name) return folder;
    }
    return std::nullopt;
}

}  // namespace tavik::previz_scene::canvas
