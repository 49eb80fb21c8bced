#include "commands/previz/project_scene.hpp"

#include <optional>
#include <system_error>

#include "agent/tools/workspace_path.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::previz {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::canonical(path, error);
    if (error) return std::nullopt;
    return out;
}

bool inside(const fs::path& path, const fs::path& root) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), root.native(), rest);
}

}  // namespace

runtime::Task<Result<std::string>> project_scene(state::app::AppState& state, std::string folder) {
    auto asking = agent_tools::workspace_path::workspace_root(state);
    Result<fs::path> root = co_await std::move(asking);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto refused = [&folder] {
        return std::unexpected(TavikError::edit_rejected(folder + " is not a scene of the open project"));
    };
    const std::optional<fs::path> project_folder = canonical_or_none(*root);
    const std::optional<fs::path> scene_folder = canonical_or_none(fs::path(folder));
    if (!project_folder || !scene_folder || !inside(*scene_folder, *project_folder)) co_return refused();
    // The file is what gets read and replaced: it must be a file of the
    // project itself, not a link to one elsewhere.
    const std::optional<fs::path> scene_file = canonical_or_none(*scene_folder / "scene.json");
    std::error_code error;
    if (!scene_file || !fs::is_regular_file(*scene_file, error) || !inside(*scene_file, *project_folder)) {
        co_return refused();
    }
    // The folder as checked: a link in the given path repointed later must
    // not lead the caller's writes elsewhere.
    co_return scene_folder->string();
}

}  // namespace tavik::commands::previz
