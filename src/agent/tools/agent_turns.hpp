#pragma once
// An agent turn, bracketed by the page's `agent_turn_begin_cmd` and
// `agent_turn_end_cmd`: its edits land on a history branch of their own
// ("ai/agent-<session>-<8 hex>"), committed as one ai-agent commit when the
// turn ends, and in one undo group that becomes the single entry
// "AI Edit: <summary>".
//
// Nothing here remembers that a turn is open: the open undo group and the
// checked-out turn branch are the whole state. A project without a history
// store still gets the undo grouping; branch and commit are skipped.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class GitRepo;
class ProjectSession;
}  // namespace tavik::state
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools {

// "ai/agent-" + the session id unchanged + "-" + the first 8 characters of
// `uuid_text` (a fresh UUID's hyphenated text).
std::string turn_branch_name(std::string_view session_id, std::string_view uuid_text);

// "AI Edit (session " + the session id's first 8 bytes + ")"; an id whose
// eighth byte falls inside a character is cut before that character.
std::string turn_group_label(std::string_view session_id);

// Blocking: leaves the turn branch checked out and answers its name. A
// checked-out branch starting with "ai/" is the turn under way and is kept;
// otherwise `name` is made at HEAD (pending changes committed first), from
// the main branch's side when the turn began elsewhere, and switched to.
Result<std::string> ensure_branch_blocking(state::GitRepo& repo, std::string_view main_branch,
                                           std::string_view branch_name);

// Blocking: `ensure_branch_blocking`, then the session recorded under the
// branch it answered.
Result<std::string> ensure_ai_branch(const std::shared_ptr<state::GitRepo>& repo, const std::string& main_branch,
                                     const std::string& branch_name, const std::string& session_id);

// The window's history store handle, cloned under its read lock; null
// without one.
runtime::Task<std::shared_ptr<state::GitRepo>> clone_git_repo(state::app::AppState& state);

// The turn's start: the branch (when the window has a history store) and
// the turn's undo group level, unless a turn is already open (a repeated
// begin joins it). Answers the turn branch's name.
runtime::Task<Result<std::string>> agent_turn_begin(state::app::AppState& state, std::string session_id);

// The turn's end: the open group renamed and the turn's own level closed
// (nothing closes without an open turn), the history committed,
// "history-updated" sent to every window (`app` may be null). A failed
// commit is logged and answered after the event.
runtime::Task<Result<void>> agent_turn_end(platform::AppHandle* app, state::app::AppState& state,
                                           std::string summary);

// The IPC bodies.
runtime::Task<Result<std::string>> agent_turn_begin_cmd(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string session_id);
runtime::Task<Result<void>> agent_turn_end_cmd(platform::AppHandle* app,
                                               std::shared_ptr<state::ProjectSession> session, std::string summary);

Result<void> register_turn_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_tools
