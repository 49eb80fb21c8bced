#pragma once
// Workspace documents as they cross to and from the product server, and the
// checks on the server's team workspace records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::commands::project_workspaces_projection {

template <class T = void>
using Checked = std::expected<T, std::string>;

// The document as it may leave the machine: validated strictly, with the
// device-local members of node data (local paths, masks, local results)
// stripped. Personal media is refused unless allowed (or an offline
// placeholder).
Checked<nlohmann::json> project_pages_document(const nlohmann::json& document, std::string_view workspace_id,
                                               bool allow_personal_media);

// The state of a personal AI Studio workspace as Project Sync sends it: its
// "workspaceId" a valid workspace key, the document projected as above with
// the account's own media allowed, since a personal project syncs only
// under its owner's account.
Checked<nlohmann::json> project_sync_workspace_document(const nlohmann::json& state);

// Puts back into a workspace state that came from elsewhere (a server copy
// or a merge) what the projection above keeps on this device, node by node
// (matched by page and node id) from `local_state`: a media source's file
// and thumbnail paths, a generator's results, exposed result and editor
// mask, a comment's thread, a composite's render data. Nodes the local
// state lacks stay as they came.
void restore_device_local_fields(nlohmann::json& target_state, const nlohmann::json& local_state);

// A server team workspace record of this project, workspace and owner team;
// without a workspace id (a creation's answer) any safe id is taken.
Checked<> validate_remote_workspace(const nlohmann::json& record, std::string_view project_id,
                                    std::string_view owner_team_id, std::optional<std::string_view> workspace_id);
// The server's list of a project's team workspaces: a JSON array of
// records each valid (as above) for this project and owner team under its
// own `workspace_id`. "server Workspace list must be an array", or the first
// failing record's text.
Checked<> validate_remote_collection(const nlohmann::json& list, std::string_view project_id,
                                     std::string_view owner_team_id);
// A commit answer: the workspace record above whose `revision` is exactly
// one above `expected_revision`; answers that revision.
Checked<std::uint64_t> validate_team_commit_response(const nlohmann::json& answer, std::string_view project_id,
                                                     std::string_view owner_team_id, std::string_view workspace_id,
                                                     std::uint64_t expected_revision);

}  // namespace tavik::commands::project_workspaces_projection
