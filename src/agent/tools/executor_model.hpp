#pragma once
// `get_project_model`: the open project as timeline-language text (frame
// counts shown as timecodes) with the media clips' audio fades. A text over
// 61,440 bytes is answered narrowed around `focus_sec`, marked truncated,
// with the whole text's character count and a note on reading the rest.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::executor {

struct GetProjectModelArgs {
    std::optional<double> focus_sec;
};

runtime::Task<ToolOutcome> run_get_model(std::shared_ptr<state::app::AppState> state, std::string args);

// The tool's answer for a project already locked by the caller.
ToolOutcome project_model_answer(const types::ProjectState& project, double focus_sec);

// The same answer as an object (`tavik_source`, and when narrowed
// `truncated`, `total_chars` and `note`; `audio_fades` when there are any),
// or the conversion's error.
Result<nlohmann::json> project_model_object(const types::ProjectState& project, double focus_sec);

}  // namespace tavik::commands::agent_tools::executor

namespace tavik::json {

template <>
struct Codec<commands::agent_tools::executor::GetProjectModelArgs>
    : Record<commands::agent_tools::executor::GetProjectModelArgs, "GetProjectModelArgs"> {
    using T = commands::agent_tools::executor::GetProjectModelArgs;
    static constexpr auto fields = std::tuple{field<"focus_sec">(&T::focus_sec)};
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::executor::GetProjectModelArgs);
