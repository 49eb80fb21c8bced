#pragma once
// The AI Studio workspaces a conflict decision settles. Loading gathers every
// workspace whose waiting commit the server refused ("conflict") or that was
// made under another account ("account-mismatch"), with the server's copy
// (none when the server deleted it). A server copy under another document id
// is taken only on the server's proof that it recreates this very workspace;
// when that recreation already holds the local work nothing is left to
// decide, otherwise the local work waits against the recreation.
//
// Keeping the local side queues the local copy again against the server's
// revision, or makes a workspace the server deleted again under an identity
// derived from the local one, so every retry and every device sends the same
// id.
//
//   auto loaded = co_await load_ai_workspace_conflicts(repository, client, bearer, project_id);
//   // under the locks, after the re-check:
//   for (const auto& verified : loaded->recreations) adopt_verified_recreation(..., verified);
//   for (const auto& conflict : loaded->conflicts) co_await keep_local_ai_workspace(..., conflict);

#include <vector>

#include "base/error.hpp"
#include "persistence/sync/project_sync_conflict.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::commands::project::project_sync_conflict {

// The name under which a recreated workspace's id is derived from the local
// document id.
inline constexpr std::string_view kRecreationName = "tavik-project-sync-ai-workspace-recreation-v1";

// A server copy under another document id that the server proved to be a
// recreation of the local workspace. Loading only verifies it; the decision
// adopts it under its locks once the re-check passed.
struct VerifiedAiWorkspaceRecreation {
    std::string logical_key;
    DocumentSnapshot local;
    types::project_model::DocumentId recreated_id;
    std::string content_hash;       // the recreation's first content
    bool holds_local_work = false;  // nothing is left to decide once adopted
    std::shared_ptr<const server::project_documents::ProjectDocumentSnapshot> remote;
    // The waiting commit was made under another account: the decision
    // settles it, so the move takes it over with the old document.
    bool account_mismatch = false;
};

struct LoadedAiWorkspaceConflicts {
    std::vector<AiWorkspaceConflict> conflicts;
    std::vector<VerifiedAiWorkspaceRecreation> recreations;
};

// The id a deleted local workspace is recreated under.
types::project_model::DocumentId recreated_document_id(const types::project_model::DocumentId& local);

// Whether a fetched server copy of a workspace may be adopted or answered:
// this project's, in the readable schema, hashing to its content hash.
bool valid_server_workspace_copy(const server::project_documents::ProjectDocumentSnapshot& copy,
                                 std::string_view project_text);

// Whether `proof` is a valid answer to a recreation check of `document_id`.
bool valid_recreation_proof(const server::project_documents::ProjectDocumentSnapshot& proof,
                            std::string_view document_id, std::string_view project_text);

runtime::Task<Result<LoadedAiWorkspaceConflicts>> load_ai_workspace_conflicts(const Repository& repository,
                                                                              const server::TavikServerClient& client,
                                                                              const server::AccountBearer& bearer,
                                                                              const ProjectId& project_id);

// Moves the local workspace onto its verified recreation; the conflict left
// against the recreation when it does not hold the local work. Writes only
// the catalogue, so it runs under the decision's locks. A commit waiting
// under another account of the same server goes with the old document, as
// keeping the local side would replace it; one waiting for another server
// refuses the move.
Result<std::optional<AiWorkspaceConflict>> adopt_verified_recreation(const Repository& repository,
                                                                     const server::AccountBearer& bearer,
                                                                     const ProjectId& project_id,
                                                                     const VerifiedAiWorkspaceRecreation& verified);

// Recreates a workspace the server deleted from the local copy.
runtime::Task<Result<void>> recreate_deleted_ai_workspace(const Repository& repository,
                                                          const server::TavikServerClient& client,
                                                          const server::AccountBearer& bearer,
                                                          const ProjectId& project_id,
                                                          const AiWorkspaceConflict& conflict);

// The local side of one conflict; true when it recreated the workspace.
runtime::Task<Result<bool>> keep_local_ai_workspace(const Repository& repository,
                                                    const server::TavikServerClient& client,
                                                    const server::AccountBearer& bearer, const ProjectId& project_id,
                                                    const AiWorkspaceConflict& conflict);

}  // namespace tavik::commands::project::project_sync_conflict
