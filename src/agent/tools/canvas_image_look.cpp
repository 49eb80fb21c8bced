#include "agent/tools/canvas_image_look.hpp"

namespace tavik::commands::agent_tools {

std::optional<std::expected<nlohmann::json, std::string>> local_canvas_image_look_args(
    platform::AppHandle*, const std::shared_ptr<state::app::AppState>&, const nlohmann::json&) {
    return std::nullopt;
}

}  // namespace tavik::commands::agent_tools
