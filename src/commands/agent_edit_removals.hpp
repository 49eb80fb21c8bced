#pragma once
// "agent_edit_timeline_removals": how many objects the agent's proposed edit
// batches would take off the active sequence, for the page's preview of a
// staged edit before the user accepts it. Nothing real changes: the batches
// run in order on one scratch copy.

#include <cstddef>
#include <memory>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::agent_tools {

// Each batch is a JSON array of edit commands (the `commands` of an
// `edit_timeline` call).
runtime::Task<Result<std::size_t>> agent_edit_timeline_removals(std::shared_ptr<state::ProjectSession> session,
                                                                nlohmann::json batches);

Result<void> register_edit_removal_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
