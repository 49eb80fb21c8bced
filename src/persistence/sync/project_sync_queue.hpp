#pragma once
// The one way an AI Studio workspace change reaches the server: a local
// revision of the workspace together with its outbox entry, written in one
// catalogue transaction, whose body is the whole server commit. The outbox
// replay sends it later; nothing here talks to the server.
//
// One UUID names the new local revision, the outbox entry and the body's
// "commit_id". A workspace has at most one waiting commit: queueing replaces
// the document's pending or failed entries. A local edit that lands between
// the caller's read and the commit is met by reloading and trying again, three
// attempts in all; a workspace recreated under the same key meanwhile stops
// the queueing rather than commit onto the new document.
//
//   auto queued = queue_current_ai_workspace(repository, bearer, project_id, snapshot,
//                                            remote_revision, "canvas-workspace.reactivated-local");

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "types/project_model/document_snapshot.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::server {
struct AccountBearer;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project::project_sync_queue {

using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;
using types::project_model::DocumentSnapshot;
using types::project_model::ProjectId;

inline constexpr int kQueueAttempts = 3;

struct QueuedWorkspace {
    DocumentSnapshot snapshot;  // the workspace reloaded after the commit
    utils::Uuid commit_id;
};

// Queues the snapshot's content with the payload {"kind": kind}. Refused
// while another account's or server's commit of the workspace waits.
Result<QueuedWorkspace> queue_current_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                   const ProjectId& project_id, DocumentSnapshot snapshot,
                                                   std::uint64_t expected_revision, std::string_view kind);

// The same after the user chose the local side of a conflict: it replaces
// whatever waits for the workspace, whoever queued it.
Result<QueuedWorkspace> queue_current_ai_workspace_after_explicit_resolution(
    const Repository& repository, const server::AccountBearer& bearer, const ProjectId& project_id,
    DocumentSnapshot snapshot, std::uint64_t expected_revision, std::string_view kind);

// A merged state: payload {"kind": "canvas-workspace.merged", "saved_at"};
// the merge becomes the local content too.
Result<QueuedWorkspace> queue_merged_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                  const ProjectId& project_id, DocumentSnapshot snapshot,
                                                  std::uint64_t expected_revision,
                                                  std::chrono::sys_time<std::chrono::nanoseconds> saved_at);

// One attempt; on a local revision conflict it reloads and makes the next
// while `attempts_left` allows.
Result<QueuedWorkspace> queue_current_ai_workspace_attempt(const Repository& repository,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id, DocumentSnapshot snapshot,
                                                           std::uint64_t expected_revision, nlohmann::json payload,
                                                           bool explicit_resolution, int attempts_left);

}  // namespace tavik::commands::project::project_sync_queue
