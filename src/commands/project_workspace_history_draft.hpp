#pragma once
// Copying a historical canvas revision into a new private draft workspace of
// the signed-in user, from either authority; the draft is always stored
// locally and the source workspace and its history stay untouched.

#include <memory>

#include <nlohmann/json.hpp>

#include "commands/project_workspace_history.hpp"

namespace tavik::commands::project_workspace_history_draft {

using project_workspace_history::Checked;
using project_workspace_history::GetCanvasRevisionRequest;
using project_workspace_history::HistoryContext;

// {"workspace_id", "project_id", "revision"} of the stored draft.
runtime::Task<Checked<nlohmann::json>> create_draft(HistoryContext context, GetCanvasRevisionRequest request);

runtime::Task<Checked<nlohmann::json>> project_workspace_history_create_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, GetCanvasRevisionRequest request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_workspace_history_draft
