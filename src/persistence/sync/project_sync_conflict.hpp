#pragma once
// Settling an AI Studio workspace conflict on the server's side: the server's
// copy becomes the local revision (the workspace keeps its owner, scope,
// participants and this device's local fields) and whatever waited to be
// sent for it is dropped; a workspace the server deleted is deleted here
// too. A recreation chosen during resolution takes the server's new identity.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"

namespace tavik::server::project_documents {
struct ProjectDocumentSnapshot;
}

namespace tavik::commands::project::project_sync_conflict {

using project_sync_queue::DocumentSnapshot;
using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// One workspace in conflict: its key, the local copy and the server's (none
// when the server deleted it). `remote` points into `held_remote` when the
// conflict owns the server copy; a caller holding the copy elsewhere leaves
// `held_remote` empty. `account_mismatch`: the waiting commit was refused
// because another account had made it.
struct AiWorkspaceConflict {
    std::string logical_key;
    DocumentSnapshot local;
    const server::project_documents::ProjectDocumentSnapshot* remote = nullptr;
    bool account_mismatch = false;
    std::shared_ptr<const server::project_documents::ProjectDocumentSnapshot> held_remote;
};

// "The synced AI Studio Workspace is invalid" for a server state that is
// not an object.
Result<void> apply_remote_ai_workspace(const Repository& repository, const ProjectId& project_id,
                                       std::string_view account_id, std::string_view server_origin,
                                       const AiWorkspaceConflict& conflict);

// The local workspace takes the recreated server document's identity,
// synced at `remote_revision` with `content_hash`.
Result<void> finish_recreated_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                           const ProjectId& project_id, const DocumentSnapshot& local,
                                           const types::project_model::DocumentId& new_document_id,
                                           std::uint64_t remote_revision, std::string_view content_hash);

}  // namespace tavik::commands::project::project_sync_conflict
