#include "previz_scene/scene_dir.hpp"

#include <system_error>
#include <vector>

#include "previz_scene/canvas.hpp"
#include "previz_scene/find_scenes.hpp"
#include "previz_scene/folder_name.hpp"
#include "previz_scene_checks/checks.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::previz_scene {

namespace fs = std::filesystem;

namespace {

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    return out;
}

// Strictly inside: `root` is a proper prefix of `path`, component by
// component (so /p/ab is not inside /p/a).
bool strictly_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return p != path.end();
}

Result<fs::path> scene_at_path(const fs::path& project, const fs::path& address) {
    auto root = canonical_path(project);
    if (!root) return root;
    auto folder = canonical_path(address);
    if (!folder) return folder;
    auto file = canonical_path(address / "scene.json");
    if (!file) return file;
    if (!strictly_inside(*folder, *root) || *file != *folder / "scene.json") {
        return std::unexpected(
            TavikError::edit_rejected("scene address must name an existing scene inside the current project"));
    }
    return folder;
}

Result<fs::path> scene_named(const fs::path& project, std::string_view address) {
    auto name = checked_folder_name(address);
    if (!name) return std::unexpected(std::move(name.error()));
    std::vector<fs::path> scenes;
    find_scenes::walk(project, 1, scenes);
    std::vector<fs::path> named;
    for (fs::path& folder : scenes) {
        if (folder.filename() == *name) named.push_back(std::move(folder));
    }
    if (named.size() > 1) {
        return std::unexpected(TavikError::edit_rejected("more than one scene is named " + utils::debug_quoted(*name) +
                                                         "; use the exact scene_dir from scene_get"));
    }
    if (named.size() == 1) return canvas::copy_of(project, named.front()).value_or(named.front());
    if (auto canvas_scene = canvas::canvas_scene_named(project, *name)) return *canvas_scene;
    const fs::path previz = project / "Previz";
    std::error_code ec;
    const fs::file_status entry = fs::symlink_status(previz, ec);
    const bool usable = !fs::exists(entry) || fs::is_directory(entry);
    if (auto ok = checks::check(usable, "Previz must be a directory inside the project, not a file or symlink"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return previz / *name;
}

}  // namespace

Result<fs::path> scene_dir(const fs::path& project, std::string_view address) {
    const fs::path path(address);
    if (path.is_absolute()) return scene_at_path(project, path);
    return scene_named(project, address);
}

}  // namespace tavik::previz_scene
