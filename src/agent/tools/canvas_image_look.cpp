#include "agent/tools/canvas_image_look.hpp"

#include <filesystem>

#include "agent/tools/look_canvas.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {

std::optional<std::expected<nlohmann::json, std::string>> local_canvas_image_look_args(
    platform::AppHandle*, const std::shared_ptr<state::app::AppState>& state, const nlohmann::json& arguments) {
    if (!state || !look_canvas::image::image_selector(arguments)) return std::nullopt;
    // The turn's tool road is not a task: the project is read only when no
    // writer holds it, else the call keeps its own road.
    std::optional<std::filesystem::path> root;
    {
        auto held = state->project.project.try_read();
        if (!held) return std::nullopt;
        const auto& recorded = held->project_info.file_path;
        if (!recorded || recorded->empty()) return std::nullopt;
        root = ::tavik::commands::project::workspace_root_for_project(*held);
    }
    if (!root) return std::nullopt;
    auto args = look_canvas::image::canvas_image_look_args(*root, arguments);
    if (!args) return std::nullopt;
    if (auto* message = std::get_if<std::string>(&*args)) return std::unexpected(std::move(*message));
    return std::get<nlohmann::json>(std::move(*args));
}

}  // namespace tavik::commands::agent_tools
