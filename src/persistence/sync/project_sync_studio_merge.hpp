#pragma once
// Merging an AI Studio workspace whose commit the server refused as a
// conflict: the server's current copy and the local workspace are merged
// from the content both last agreed on (the normalised state at the sync
// head), the later editor deciding what neither history can, and queued as
// one "canvas-workspace.merged" commit expecting the server's revision. The
// workspace keeps its own owner, scope and participants and this device's
// local fields.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state::local_project_repository {
struct PendingSyncIntent;
}

namespace tavik::commands::project::project_sync_studio_merge {

using project_sync_queue::DocumentSnapshot;
using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// The state of the local revision the document's sync head records and the
// head's content hash; none without a head or that revision.
struct StateAtSyncHead {
    nlohmann::json state;
    std::string head_hash;
};
Result<std::optional<StateAtSyncHead>> state_at_sync_head(const Repository& repository, const ProjectId& project_id,
                                                          const DocumentSnapshot& local);

// The normalised state of the local revision the sync head records, when it
// still hashes to the head's content hash; none otherwise.
Result<std::optional<nlohmann::json>> agreed_base(const Repository& repository, const ProjectId& project_id,
                                                  const DocumentSnapshot& local);

// The time of the document's last user edit; now when it has none or the
// stored time does not read.
Result<std::chrono::sys_time<std::chrono::nanoseconds>> last_edit(const Repository& repository,
                                                                  const DocumentSnapshot& local);

// Answers whether a merged commit took the refused entry's place; an error
// only for what the caller logs (the catalogue, the normaliser, the queue).
runtime::Task<Result<bool>> merge_refused_ai_workspace(const Repository& repository,
                                                       const server::TavikServerClient& client,
                                                       const server::AccountBearer& bearer,
                                                       const state::local_project_repository::PendingSyncIntent& entry);

}  // namespace tavik::commands::project::project_sync_studio_merge
