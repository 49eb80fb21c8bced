#pragma once
// The page's start of a still card, for the IPC command module: nothing of
// the agent's tool context is named here, so the command's own namespace
// can include it.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "local_agent/image_route.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_imagegen {

inline constexpr std::string_view kStillShownToUser =
    "The image is already in the chat; the user drags it where they want it.";

// What renders the still: the ChatGPT route of the Codex sign-in
// (`image_route::generate`, which this connection does not offer, so every
// start is answered with its unavailable message), or a test's stand-in.
using StillRenderer =
    std::function<runtime::Task<std::expected<::tavik::local_agent::image_route::GeneratedImage, std::string>>(
        std::string prompt, std::string size, std::vector<std::string> references)>;
StillRenderer chatgpt_renderer();
// The renderer `agent_generate_image` uses; none restores the ChatGPT one.
void set_still_renderer_for_tests(std::optional<StillRenderer> renderer);
StillRenderer current_still_renderer();

// `generate_image` for a call from the page: the current task's provider
// (none for the page) and the current renderer.
runtime::Task<Result<std::string>> generate_image_for_page(std::shared_ptr<state::app::AppState> state,
                                                           std::string prompt, std::optional<std::string> size,
                                                           std::optional<std::string> model,
                                                           std::optional<std::vector<std::string>> references);

}  // namespace tavik::commands::agent_tools::tools_imagegen
