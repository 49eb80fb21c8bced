#pragma once
// The flush's AI Studio workspace pass for a personal project: its second
// half, the seeding of every local workspace the server has never
// acknowledged. A workspace the server lacks is created there; one the
// server holds with the same content gets its head; one whose server copy
// differs is queued, as the newer copy when this device edited it after the
// server's commit, else as a conflict for the user. The seeding creates
// server documents but posts no commits: what it queues goes with the
// outbox replay that follows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}
namespace tavik::server::project_documents {
struct ProjectDocumentSnapshot;
}
namespace tavik::state::local_project_repository {
struct ProjectSyncHead;
}

namespace tavik::commands::project::project_sync_reconcile {

using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// Whether this device's last user edit of the document is strictly later
// than the server's commit time; false when either is missing or not
// RFC 3339.
Result<bool> local_outlived_remote(const Repository& repository, const types::project_model::DocumentId& document_id,
                                   const std::optional<std::string>& remote_committed_at);

// Keeps a synced workspace the server no longer lists: queued against
// revision 0 as "canvas-workspace.remote-deleted-conflict" and marked as a
// conflict for the user, never dropped.
Result<void> preserve_remote_deleted_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                  const ProjectId& project_id,
                                                  const types::project_model::DocumentSnapshot& local);

// The server's settings document, created from the local one when the
// server answers 404; any other failure as it came.
runtime::Task<std::expected<server::project_documents::ProjectDocumentSnapshot, server::ServerError>>
ensure_project_settings_document(const server::TavikServerClient& client, const server::AccountBearer& bearer,
                                 const ProjectId& project_id, const types::project_model::DocumentSnapshot& local);

// Switching sync back on for a project the server already holds. The body
// that puts the local settings over the server's revision, with fresh ids.
nlohmann::json reactivation_payload(const types::project_model::DocumentSnapshot& local,
                                    std::uint64_t server_revision);
// Passes when the recorded head is at the server's revision, or, with no
// head, when both hashes are equal; else "Project Sync conflict: the server
// Project document changed while Project Sync was disabled".
Result<void> require_safe_reactivation_baseline(const std::optional<state::local_project_repository::ProjectSyncHead>& head,
                                                std::uint64_t server_revision, std::string_view server_hash,
                                                std::string_view local_hash);
// Passes when the project's server link names the project's own id.
Result<void> require_canonical_server_project_id(const ProjectId& project_id, std::string_view server_project_id);

// One pass over the server's workspaces and the synced local ones: a
// server-only workspace is created here, equal content headed, a server
// change over an unmoved local copy fast-forwarded, a local change queued,
// changes on both sides and server deletions kept as conflicts, a
// recreation taken under its verified new identity. A local write that lost
// a race sets `changed_during_sync` and ends the attempt. Answers whether
// local workspaces changed.
runtime::Task<Result<bool>> reconcile_remote_ai_workspaces_attempt(const Repository& repository,
                                                                   const server::TavikServerClient& client,
                                                                   const server::AccountBearer& bearer,
                                                                   const ProjectId& project_id,
                                                                   bool& changed_during_sync);

// Up to three attempts while local edits interfere; then "Project Sync
// conflict: AI Studio Workspace kept changing during sync; retry after the
// local edits settle".
runtime::Task<Result<bool>> reconcile_remote_ai_workspaces(const Repository& repository,
                                                           const server::TavikServerClient& client,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id);

// The flush's AI Studio pass for a personal project: the reconcile, then
// the seeding. Answers whether local workspaces changed.
runtime::Task<Result<bool>> ai_workspace_pass(const Repository& repository, const server::TavikServerClient& client,
                                              const server::AccountBearer& bearer, const ProjectId& project_id);

// Seeds the unheaded workspaces of a personal project in the catalogue's
// order; a team project's come from its workspace collection instead.
runtime::Task<Result<void>> seed_unheaded_ai_workspaces(const Repository& repository,
                                                        const server::TavikServerClient& client,
                                                        const server::AccountBearer& bearer,
                                                        const ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync_reconcile
