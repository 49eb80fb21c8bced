#pragma once
// The page's picture look and the AI-studio stills on the subscription,
// attached to the dispatcher as their own module.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "local_agent/look.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_agent {

// The folders a page's look may show pictures from: the window's open
// project, the application's cache and the kept-preview copies' folder.
runtime::Task<tavik::local_agent::look::LookRoots> look_roots(state::ProjectSession& session);

// "not a subscription model: <model>" unless the model reads as a local
// binding; otherwise the look's answer or error unchanged.
runtime::Task<std::expected<std::string, std::string>> local_agent_look(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string model, std::string instructions,
                                                                        std::string message,
                                                                        std::vector<std::string> images);

// Binds local_agent_look and the two AI-studio still commands.
Result<void> register_look_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_agent
