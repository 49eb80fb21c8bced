#pragma once
// The flush's AI Studio workspace pass for a personal project: its second
// half, the seeding of every local workspace the server has never
// acknowledged. A workspace the server lacks is created there; one the
// server holds with the same content gets its head; one whose server copy
// differs is queued, as the newer copy when this device edited it after the
// server's commit, else as a conflict for the user. The seeding creates
// server documents but posts no commits: what it queues goes with the
// outbox replay that follows.

#include <string>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync_reconcile {

using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// Whether this device's last user edit of the document is strictly later
// than the server's commit time; false when either is missing or not
// RFC 3339.
Result<bool> local_outlived_remote(const Repository& repository, const types::project_model::DocumentId& document_id,
                                   const std::optional<std::string>& remote_committed_at);

// Seeds the unheaded workspaces of a personal project in the catalogue's
// order; a team project's come from its workspace collection instead.
runtime::Task<Result<void>> seed_unheaded_ai_workspaces(const Repository& repository,
                                                        const server::TavikServerClient& client,
                                                        const server::AccountBearer& bearer,
                                                        const ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync_reconcile
