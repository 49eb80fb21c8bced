#pragma once
// The project settings side of a conflict decision. Keeping the local side
// commits the local settings unchanged as a new local revision whose outbox
// entry expects the server's current revision, so the next outbox replay
// overwrites the server's copy; the commit id is random, so deciding the same
// conflict twice never collides with an earlier commit. Using the server's
// side makes its settings the open project's and the catalogue's, drops the
// waiting settings commits and leaves the project to be saved.

#include <filesystem>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"

namespace tavik::server {
struct AccountBearer;
}
namespace tavik::server::project_documents {
struct ProjectDocumentSnapshot;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project::project_sync_conflict {

using project_sync_queue::DocumentSnapshot;
using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// Queues the local settings against the server copy's revision; for a team
// project as a team settings edit.
Result<void> keep_local_project_settings(const Repository& repository, const server::AccountBearer& bearer,
                                         const DocumentSnapshot& local,
                                         const server::project_documents::ProjectDocumentSnapshot& server_copy,
                                         bool team);

// The open project as it stands with the server's settings adopted and its
// modified time stamped, built on a copy so nothing is changed or written:
// the server copy is refused when its state does not hash to its hash or it
// does not apply to this project, and a project without a file path is
// refused because the adoption could never be saved.
Result<types::ProjectState> prepare_remote_project_settings(
    const ProjectId& project_id, const server::project_documents::ProjectDocumentSnapshot& server_copy,
    const types::ProjectState& project);

// Records the adopted revision in the catalogue, the waiting settings commits
// dropped. `prepared` is what prepare_remote_project_settings answered; the
// caller installs it into the window only once this succeeds. Answers the
// path the project must now be saved to.
Result<std::filesystem::path> commit_remote_project_settings(
    const Repository& repository, const server::AccountBearer& bearer, const DocumentSnapshot& local,
    const server::project_documents::ProjectDocumentSnapshot& server_copy, const types::ProjectState& prepared);

}  // namespace tavik::commands::project::project_sync_conflict
