#pragma once
// "agent_edit_timeline_removals": how many objects the agent's staged
// edit_timeline calls would take off the active sequence, for the page's
// preview of a staged edit before the user accepts it. Nothing real
// changes: the calls run in order on one scratch copy, each building on the
// one before, as they will when the list is applied.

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

// Each call is the arguments of an `edit_timeline` call ({commands, label}
// or its array form); the label is ignored and the 200-command bound of the
// tool does not apply.
runtime::Task<Result<std::size_t>> agent_edit_timeline_removals(std::shared_ptr<state::ProjectSession> session,
                                                                nlohmann::json calls);

Result<void> register_edit_removal_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
