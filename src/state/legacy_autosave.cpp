#include "state/legacy_autosave.hpp"

#include <string>

#include "utils/utf8.hpp"

namespace tavik::state {

namespace {

namespace fs = std::filesystem;

// Present when its metadata can be read (links followed); anything else
// counts as absent.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec)) && !ec;
}

}  // namespace

fs::path autosave_path_for(const fs::path& project_path) {
    const std::string name = utils::lossy_utf8(project_path.stem().native()) + ".tavik.autosave";
    if (!project_path.has_filename()) return project_path / name;
    return project_path.parent_path() / name;
}

fs::path autosave_meta_path_for(const fs::path& autosave_path) {
    fs::path meta = autosave_path;
    meta += ".meta";
    return meta;
}

bool has_autosave(const fs::path& project_path) { return present(autosave_path_for(project_path)); }

std::expected<void, std::error_code> remove_autosave(const fs::path& project_path) {
    const fs::path copy = autosave_path_for(project_path);
    for (const fs::path& file : {copy, autosave_meta_path_for(copy)}) {
        if (!present(file)) continue;
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) return std::unexpected(ec);
    }
    return {};
}

}  // namespace tavik::state
