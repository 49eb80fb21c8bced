#include "commands/previz/scene_commands.hpp"

#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "agent/tools/workspace_path.hpp"
#include "audio/audio_source.hpp"
#include "commands/previz/project_scene.hpp"
#include "previz_scene/canvas.hpp"
#include "previz_scene/find_scenes.hpp"
#include "previz_scene/scene_dir.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/write_shots.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::previz {

namespace fs = std::filesystem;

namespace {

constexpr double kFallbackSceneFps = 30.0;

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

TavikError previz_io_error(const std::error_code& error) {
    return TavikError::from_io(error, os_error_text(error.value()));
}

runtime::Task<Result<fs::path>> project_root(state::app::AppState& state) {
    auto asking = agent_tools::workspace_path::workspace_root(state);
    Result<fs::path> root = co_await std::move(asking);
    co_return root;
}

}  // namespace

double new_scene_fps(const types::ProjectState& project) {
    const types::Sequence* chosen = nullptr;
    if (project.active_sequence_id) {
        for (const auto& sequence : project.sequences) {
            if (sequence.id == *project.active_sequence_id) {
                chosen = &sequence;
                break;
            }
        }
    }
    if (chosen == nullptr && !project.sequences.empty()) chosen = &project.sequences.front();
    if (chosen != nullptr && std::isfinite(chosen->fps) && chosen->fps > 0) return chosen->fps;
    return kFallbackSceneFps;
}

runtime::Task<std::vector<std::string>> list_scenes(state::app::AppState& state) {
    auto root = co_await project_root(state);
    std::vector<std::string> out;
    if (!root) co_return out;
    std::vector<fs::path> found;
    previz_scene::find_scenes::walk(*root, 1, found);
    out.reserve(found.size());
    for (const auto& folder : found) out.push_back(path_text(folder));
    co_return out;
}

runtime::Task<Result<std::string>> create_scene_named(state::app::AppState& state, std::string name,
                                                      std::string expected_project_root) {
    // From choosing the name to making the folder no open, save, restore or
    // edit of the project may run.
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto root = co_await project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    std::error_code error;
    const fs::path open_root = fs::canonical(*root, error);
    if (error) co_return std::unexpected(previz_io_error(error));
    const fs::path expected_root = fs::canonical(fs::path(expected_project_root), error);
    if (error) co_return std::unexpected(previz_io_error(error));
    if (open_root != expected_root) {
        co_return std::unexpected(TavikError::edit_rejected("The scene's project is no longer open"));
    }
    double fps = kFallbackSceneFps;
    {
        auto project = co_await state.project.project.read();
        fps = new_scene_fps(*project);
    }

    const std::string base(utils::trim_unicode_space(name));
    for (std::uint64_t number = 1;; ++number) {
        const std::string candidate = number == 1 ? base : base + " " + std::to_string(number);
        auto place = previz_scene::scene_dir(*root, candidate);
        if (!place) co_return std::unexpected(std::move(place.error()));
        const fs::file_status status = fs::symlink_status(*place, error);
        if (error && error != std::errc::no_such_file_or_directory) co_return std::unexpected(previz_io_error(error));
        if (status.type() != fs::file_type::not_found) continue;
        auto creating = previz_scene::create_scene(*root, candidate, fps);
        auto created = co_await std::move(creating);
        if (!created) co_return std::unexpected(std::move(created.error()));
        co_return path_text(created->folder);
    }
}

runtime::Task<Result<previz_scene::Scene>> read_project_scene(state::app::AppState& state, std::string scene_dir) {
    auto resolving = project_scene(state, std::move(scene_dir));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return previz_scene::read_scene(fs::path(*folder));
}

runtime::Task<Result<std::string>> clone_scene_to_canvas(state::app::AppState& state, std::string scene_dir) {
    auto resolving = project_scene(state, std::move(scene_dir));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto root = co_await project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto copy = previz_scene::canvas::clone_to_canvas(*root, fs::path(*folder));
    if (!copy) co_return std::unexpected(std::move(copy.error()));
    co_return path_text(*copy);
}

runtime::Task<Result<std::string>> canvas_scene_folder(state::app::AppState& state, std::string scene_id) {
    auto root = co_await project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto folder = previz_scene::canvas::canvas_scene_dir(*root, scene_id);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return path_text(*folder);
}

runtime::Task<Result<std::vector<std::string>>> write_shots(state::app::AppState& state, std::string scene_dir) {
    // Pages are written only into a scene of the open project: the page
    // names no other, and a folder elsewhere holding a scene.json must not
    // become a place this command writes HTML files into.
    auto resolving = project_scene(state, std::move(scene_dir));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto work = [folder = fs::path(*folder)]() -> std::optional<Result<std::vector<std::string>>> {
        auto written = previz_shot::write_scene_shots(folder, folder, std::nullopt);
        if (!written) return Result<std::vector<std::string>>(std::unexpected(written.error().to_tavik_error()));
        std::vector<std::string> paths;
        paths.reserve(written->size());
        for (const auto& shot : *written) paths.push_back(path_text(shot.path));
        return Result<std::vector<std::string>>(std::move(paths));
    };
    auto joined = co_await audio_source::join_blocking(std::move(work));
    if (!joined) co_return std::unexpected(TavikError::internal(std::move(joined.error())));
    co_return std::move(**joined);
}

}  // namespace tavik::commands::previz
