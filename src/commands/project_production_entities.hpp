#pragma once
// The page's task, version and note changes as IPC commands: each request
// is checked and made into one board operation before any guard runs, sent
// as one commit (a version review to the reviews endpoint), and the board
// the server answers must show the change.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "production_tracking/project_production_entity_validation.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_production_entities {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_tracking::CreateTaskRequest;
using production_tracking::UpdateTaskRequest;
using production_tracking::CreateVersionRequest;
using production_tracking::ChangeVersionRequest;
using production_tracking::ReviewVersionRequest;
using production_tracking::CreateNoteRequest;
using production_tracking::UpdateNoteRequest;
using production_tracking::DeleteNoteRequest;
using production_tracking::ResolveNoteRequest;
using production_tracking::SetNoteReactionRequest;

// The commit bodies, or the request's first fault; nothing is sent for a fault.
Checked<nlohmann::json> task_create_body(const CreateTaskRequest& request);
Checked<nlohmann::json> task_update_body(const UpdateTaskRequest& request);
Checked<nlohmann::json> version_create_body(const CreateVersionRequest& request);
Checked<nlohmann::json> version_update_body(const ChangeVersionRequest& request);
Checked<nlohmann::json> version_delete_body(const ChangeVersionRequest& request);
// The review form: {commit_id, expected_revision, operation}.
Checked<nlohmann::json> version_review_body(const ReviewVersionRequest& request);
Checked<nlohmann::json> note_create_body(const CreateNoteRequest& request);
Checked<nlohmann::json> note_update_body(const UpdateNoteRequest& request);
Checked<nlohmann::json> note_delete_body(const DeleteNoteRequest& request);
Checked<nlohmann::json> note_resolve_body(const ResolveNoteRequest& request);
Checked<nlohmann::json> note_reaction_body(const SetNoteReactionRequest& request);

// Whether `user_id` is among the `user_ids` of the note's reaction `emoji`;
// an error when the note or its reactions are missing from `state`.
Checked<bool> note_reacted(const nlohmann::json& state, std::string_view note_id, std::string_view emoji,
                           std::string_view user_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_production_entities
