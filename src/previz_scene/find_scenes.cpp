#include "previz_scene/find_scenes.hpp"

#include <algorithm>
#include <system_error>

namespace tavik::previz_scene::find_scenes {

void walk(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        if (entry.filename().native().starts_with('.')) continue;
        if (!fs::is_directory(fs::symlink_status(entry, ec))) continue;
        if (fs::is_regular_file(fs::symlink_status(entry / "scene.json", ec))) {
            out.push_back(entry);
        } else if (depth <= 3) {
            walk(entry, depth + 1, out);
        }
    }
}

}  // namespace tavik::previz_scene::find_scenes
