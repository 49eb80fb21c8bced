#pragma once
// Who may touch the open project's files through the agent's project file
// tools: the project must be registered in the local catalogue and open
// from the folder the catalogue binds it to, belong to the signed-in
// account and server, and, for a team project, the server must grant the
// account an access level that allows the operation. The outcome is the
// `Context` every result carries and the model sends back.
//
// Nothing is cached: each call captures a fresh bearer and reads the
// catalogue, the sync state and the team binding again, and the final
// bearer check catches an account switch while the steps ran.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/project_files.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::project_files_access {

// The account the call was authorised for, as captured.
struct Authorized {
    std::string account_id;
    std::string server_origin;
    std::uint64_t generation = 0;
};

// Whether a team project's access level allows a read or a write: "manage"
// and "edit" both, "review" and "view" reads only, any other text (other
// letter cases included) neither.
bool allowed(std::string_view access, bool write);

// AgentToolRejected holding the text.
TavikError rejected(std::string text);

// The authorisation steps; every refusal is AgentToolRejected with its
// fixed text, a file-system failure the I/O error.
runtime::Task<Result<Authorized>> authorize(platform::AppHandle& app, state::app::AppState& state, bool write);

}  // namespace tavik::commands::agent_tools::project_files_access

namespace tavik::commands::agent_tools::project_files {

// `authorize`, then the canonical root and the open project id read again.
runtime::Task<Result<Context>> context(platform::AppHandle& app, state::app::AppState& state, bool write);

}  // namespace tavik::commands::agent_tools::project_files
