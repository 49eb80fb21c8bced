#pragma once
// The agent's `save_project` tool: its empty argument record and its error
// result. Unlike the export tools' result, a cut message here ends in "..."
// so the model can tell it saw only the start of the failure.

#include <memory>
#include <string>
#include <string_view>

#include "agent/tools/executor_media.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::project_save {

using executor_media::ToolResult;

// No keys: {} or [] only, any key refused.
struct SaveArgs {
    friend bool operator==(const SaveArgs&, const SaveArgs&) = default;
};

// {"error": the message, cut to 512 characters and "..."}, flagged as an error.
ToolResult failure(const TavikError& error);
ToolResult failure(std::string_view message);

// The tool: the application's own save of the calling window's project,
// with its checks and refusals, answered as
// {"remaining_unsaved_changes", "saved": true}.
runtime::Task<ToolResult> execute(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                  std::string args);

}  // namespace tavik::commands::agent_tools::project_save

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::project_save::SaveArgs>
    : tavik::json::Record<tavik::commands::agent_tools::project_save::SaveArgs, "SaveArgs", tavik::json::strict> {
    static constexpr auto fields = std::tuple{};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::project_save::SaveArgs);
