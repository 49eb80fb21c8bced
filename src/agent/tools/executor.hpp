#pragma once
// The one way an agent tool changes a timeline: an edit command through the
// same edit transaction as the page (history lock, project lock, one undo
// entry or a step of the open undo group, one journal entry, a new sequence
// revision), then the `sequence-updated` event for the page.

#include <functional>
#include <memory>
#include <string>

#include "agent/tools/tools.hpp"
#include "edit/edit_command.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct Sequence;
}

namespace tavik::commands::agent_tools::change_verify {
struct OwnStep;
}

namespace tavik::commands::agent_tools::executor {

inline constexpr std::string_view kUnstagedRemoval =
    "destructive/bulk edit must be staged via propose_edit, not applied live";

// Builds the command from the locked active sequence.
using BuildStep = std::function<Result<edit::EditCommand>(const types::Sequence& sequence)>;

// Begins the transaction on the active sequence (its errors unchanged),
// builds the command (its errors unchanged), refuses a RemoveClips unless
// `staged` (the call applies a change the user accepted), applies it
// (AgentToolRejected "timeline edit failed: {}" with the editor's text),
// records history, commits and tells the page. A refusal leaves no history
// entry and no new revision. With `own`, the step's boundaries are read
// inside the transaction while its locks are held.
runtime::Task<Result<tools::Applied>> apply_command_detailed(BuildStep build, platform::AppHandle& app,
                                                             std::shared_ptr<state::app::AppState> state,
                                                             bool staged, change_verify::OwnStep* own = nullptr);

// apply_command_detailed of a command built beforehand; a live RemoveClips
// is refused before any lock is taken. Answers Applied::json.
runtime::Task<Result<std::string>> apply_command(edit::EditCommand command, platform::AppHandle& app,
                                                 std::shared_ptr<state::app::AppState> state, bool staged);

}  // namespace tavik::commands::agent_tools::executor
