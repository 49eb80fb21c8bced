#pragma once
// Private drafts (personal AI studio workspaces) in the local project
// repository, and the guards every workspace request runs: the window still
// has the expected project open, a signed-in identity exists and is still
// the same one, and the project is personal or team-owned as the request
// needs. Every failure is one English message.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/project_model/actor.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_workspaces_repository {

template <class T = void>
using Checked = std::expected<T, std::string>;

using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;
using types::project_model::ProjectId;

// The `user_id` of the cached signed-in identity, or none when nobody is
// signed in. Read afresh on every call.
using IdentitySource = std::function<std::optional<std::string>()>;
// The identity cache of the signed-in account.
IdentitySource cached_identity_source();

struct LocalWorkspaceSnapshot {
    std::string workspace_id;
    std::string project_id;  // as the caller passed it
    std::string owner_user_id;
    std::string title;
    std::vector<std::string> linked_shot_ids;
    std::vector<std::string> participant_user_ids;
    std::uint64_t revision = 0;
    nlohmann::json document;
};

// The snapshot as the page receives it (a value tree, so its keys come out
// sorted): workspace_id, project_id,
// authority ("private-local"), owner_user_id, title, linked_shot_ids,
// scope ({"kind":"private"}), participant_user_ids, revision, document.
nlohmann::json local_workspace_snapshot_json(const LocalWorkspaceSnapshot& snapshot);

// The application's local project catalogue, or the catalogue's failure text.
Checked<Repository> project_repository(platform::AppHandle& app);

// The expected project id must parse as a UUID and name the window's open
// project.
runtime::Task<Checked<ProjectId>> require_active_project(std::shared_ptr<state::ProjectSession> session,
                                                         std::string expected_project_id);
runtime::Task<Checked<>> require_same_active_project(std::shared_ptr<state::ProjectSession> session,
                                                     ProjectId project_id);

// The trimmed identity id; a missing or blank id asks the user to sign in.
Checked<std::string> require_identity_id(const std::optional<std::string>& identity_id);
Checked<std::string> current_identity_id(const IdentitySource& identity);
Checked<> require_same_identity(const IdentitySource& identity, std::string_view identity_id);

// The owning team as the catalogue records it (not trimmed), or none for a
// personal project (also for a team id of only white space).
Checked<std::optional<std::string>> team_owner_id(const Repository& repository, const ProjectId& project_id);
Checked<std::string> require_team_owned_project(const Repository& repository, const ProjectId& project_id);
Checked<> require_personal_workspace_project(const Repository& repository, const ProjectId& project_id);

// Whether a project's private drafts are narrowed to the account that owns
// them: false for a personal project; a team project is refused.
Checked<bool> drafts_account_scoped(const Repository& repository, const ProjectId& project_id);
// The document's "ownerUserId" is a safe ID equal to `identity_id` byte
// for byte.
bool snapshot_owned_by(const nlohmann::json& document, std::string_view identity_id);
// The document with "ownerUserId" set to the trimmed signed-in identity.
Checked<nlohmann::json> stamp_local_document_owner(nlohmann::json document,
                                                   const std::optional<std::string>& identity_id);

// The actor of a local workspace commit: this user on this installation.
types::project_model::Actor local_actor(std::string identity_id);

// The workspace id that adopting the project's legacy canvas would give it.
std::string adopted_workspace_id(const types::project_model::DocumentId& legacy_canvas);
// The workspace hidden from the personal catalogue, if any: the adopted id
// of the legacy canvas of a team-owned project or of one carrying a legacy
// canvas share marker.
Checked<std::optional<std::string>> hidden_legacy_canvas_workspace_id(const Repository& repository,
                                                                      const ProjectId& project_id);

// Whether `workspace_id` is that hidden workspace (byte for byte).
Checked<bool> is_legacy_canvas_workspace_hidden(const Repository& repository, const ProjectId& project_id,
                                                std::string_view workspace_id);
// The project's private drafts in the repository's order, without the
// hidden one.
Checked<std::vector<state::local_project_repository::KeyedDocumentSnapshot>>
list_visible_personal_workspace_documents(const Repository& repository, const ProjectId& project_id);

// The head of the project's private draft with this workspace id.
Checked<types::project_model::DocumentSnapshot> load_required_local_workspace(const Repository& repository,
                                                                              const ProjectId& project_id,
                                                                              std::string_view workspace_id);
Checked<LocalWorkspaceSnapshot> local_workspace_from_snapshot(std::string_view project_id_text,
                                                              std::string_view workspace_id,
                                                              const types::project_model::DocumentSnapshot& snapshot);
// Stores a new private draft (revision 0) under its own `workspaceId`.
Checked<LocalWorkspaceSnapshot> create_local_workspace_in_repository(const Repository& repository,
                                                                     const ProjectId& project_id,
                                                                     std::string_view project_id_text,
                                                                     const nlohmann::json& document);
// Stores the next revision of a private draft made on `expected_revision`,
// with one "canvas-workspace-snapshot-updated" operation and, in a project
// bound to a sync account, the outbox intent (with its seed) in the same
// transaction. Answers the draft as stored afterwards.
Checked<LocalWorkspaceSnapshot> commit_local_workspace_in_repository(const Repository& repository,
                                                                     const ProjectId& project_id,
                                                                     std::string_view project_id_text,
                                                                     std::string_view workspace_id,
                                                                     std::uint64_t expected_revision,
                                                                     const nlohmann::json& document,
                                                                     std::string_view identity_id);
// Deletes the draft at `expected_revision`, queueing the server deletion
// (or keeping a detached one for a project not bound to sync).
Checked<> delete_local_workspace_in_repository(const Repository& repository, const ProjectId& project_id,
                                               std::string_view workspace_id, std::uint64_t expected_revision);

}  // namespace tavik::commands::project_workspaces_repository
