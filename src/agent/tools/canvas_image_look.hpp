#pragma once
// A `look_at_image` of a canvas image in a local workspace is answered by
// `look_at_media` on the same picture: the agent's look then sees the file
// the user sees, without a server round trip.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools {

// None: not a local canvas image (the call keeps its own road). An error
// text: the image cannot be used so (a team project, say). Else the
// arguments of the equivalent `look_at_media` call, found in the project's
// space graph and AI-studio results (personal Workspace documents are not
// searched yet).
std::optional<std::expected<nlohmann::json, std::string>> local_canvas_image_look_args(
    platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state, const nlohmann::json& arguments);

}  // namespace tavik::commands::agent_tools
