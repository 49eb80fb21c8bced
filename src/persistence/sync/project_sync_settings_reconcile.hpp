#pragma once
// The flush's Project settings pass for a personal project. The first stage
// compares the server's settings with the local document and the sync head:
// equal content records the head; a server change over a local document
// that has not moved since the last agreement is taken over (the open
// project too); both sides moved is a conflict for the user; a queued local
// commit leaves everything to the outbox. The second stage gives a document
// the server has never acknowledged its head, creating the server document
// when there is none.
//
// The first stage reads the server before it takes the project lifecycle
// lock, then holds it to the end, and looks at the local document once more
// right before taking anything over: a save that slipped in between makes
// it stop rather than overwrite.

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}
namespace tavik::server::project_documents {
struct ProjectDocumentSnapshot;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::project_sync_settings_reconcile {

using project_sync_queue::ProjectId;
using project_sync_queue::Repository;

// True only when the server's settings replaced the open project's.
runtime::Task<Result<bool>> reconcile_remote_project_settings(const Repository& repository,
                                                              const server::TavikServerClient& client,
                                                              const server::AccountBearer& bearer,
                                                              state::app::AppState& state, const ProjectId& project_id);

// The server's state and hash are stored as they are only when the one is
// the other's hash: a wrong stored hash would make every later comparison
// wrong. Fails with Io "Server returned an invalid Project settings document".
Result<void> require_consistent(const server::project_documents::ProjectDocumentSnapshot& remote);

runtime::Task<Result<void>> seed_unheaded_project_settings(const Repository& repository,
                                                           const server::TavikServerClient& client,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id);

// Both stages; the seeding runs only after the first succeeded.
runtime::Task<Result<bool>> project_settings_pass(const Repository& repository, const server::TavikServerClient& client,
                                                  const server::AccountBearer& bearer, state::app::AppState& state,
                                                  const ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync_settings_reconcile
