#pragma once
// A workspace whose queued upload the server refused because its generation
// recipes still name local files ("unexpected status 422" with the detail
// "Invalid Project Sync Workspace") would stay stuck in the outbox for
// ever: while it has queued commits the reconcile compares nothing for it.
// This recovery queues the workspace's current content once more, over the
// server's revision, but only when everything about the stuck queue and the
// sync head is exactly as this device left it; any doubt answers false and
// touches nothing, so the reconcile goes on with the next workspace.
//
//   auto requeued = recover_legacy_recipe_queue(repository, bearer, project_id, local, record);

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"

namespace tavik::server {
struct AccountBearer;
}
namespace tavik::server::project_documents {
struct KeyedProjectDocumentSnapshot;
}
namespace tavik::state::local_project_repository {
struct PendingSyncIntent;
}

namespace tavik::commands::project::project_sync_reconcile::recipe_recovery {

using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// The intent failed with the server's legacy recipe refusal and its queued
// content still holds a recipe input that names a local file.
bool rejected_legacy_recipe(const state::local_project_repository::PendingSyncIntent& intent);

// The intent's queued body is a well-formed workspace commit for this
// document and workspace id; an error only when a hash cannot be computed.
Result<bool> valid_queued_snapshot(const state::local_project_repository::PendingSyncIntent& intent,
                                   const types::project_model::DocumentSnapshot& local,
                                   const std::string& workspace_id);

// Re-queues the local workspace over the server revision when its queue is
// stuck on the legacy refusal; answers whether it did.
Result<bool> recover_legacy_recipe_queue(const Repository& repository, const server::AccountBearer& bearer,
                                         const ProjectId& project_id,
                                         const types::project_model::DocumentSnapshot& local,
                                         const server::project_documents::KeyedProjectDocumentSnapshot& record);

}  // namespace tavik::commands::project::project_sync_reconcile::recipe_recovery
