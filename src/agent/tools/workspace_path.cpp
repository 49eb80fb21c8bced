#include "agent/tools/workspace_path.hpp"

#include <optional>

#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::workspace_path {

runtime::Task<Result<std::filesystem::path>> workspace_root(state::app::AppState& state) {
    auto held = co_await state.project.project.read();
    const auto& recorded = held->project_info.file_path;
    if (!recorded || recorded->empty()) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"no project open"}));
    }
    std::optional<std::filesystem::path> root = project::workspace_root_for_project(*held);
    if (!root) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"open project is not a canonical workspace"}));
    }
    co_return *root;
}

}  // namespace tavik::commands::agent_tools::workspace_path
