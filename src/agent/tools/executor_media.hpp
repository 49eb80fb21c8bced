#pragma once
// The agent's media tools as the tool executor runs them: arguments read
// from the call, the answer text a successful result, an application error
// the tool's error result.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_ctx.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::executor_media {

struct ToolResult {
    std::string text;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// `find_media`: reads {"query": text} (other keys ignored; otherwise the
// error "invalid args for search_media: " and the reader's message) and runs
// the semantic media search for the window.
runtime::Task<ToolResult> run_search_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           const nlohmann::json& args, ToolCtx tool);

}  // namespace tavik::commands::agent_tools::executor_media
