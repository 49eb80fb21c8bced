#pragma once
// Sending a project's outbox: every waiting settings and AI Studio workspace
// commit, in order, under the run's bearer, each settled as it goes —
// acknowledged (the sync head moves), discarded (this device must not send
// it), or marked failed with its code. The first entry that cannot go (another
// server or account, a changed sign-in, a failure) ends the run and leaves
// the rest untouched for the next one. A refused commit is first offered to
// the conflict merge; a merged one is sent in the same run.
//
// Server and account failures are outcomes, not errors: only the catalogue
// (and reading the project's ownership) fails the call.
//
//   auto replayed = co_await replay_project_sync_outbox(repository, client, bearer, project_id);
//   if (replayed && replayed->failure) status.last_error = *replayed->failure;

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync_outbox_replay {

// Entries are listed in pages of this size; a full page is followed by
// another listing.
inline constexpr std::uint32_t kReplayPage = 100;

struct OutboxReplayOutcome {
    std::optional<std::string> failure;  // the code that ended the run
    bool documents_changed = false;      // a conflict merge rewrote a document
};

runtime::Task<Result<OutboxReplayOutcome>> replay_project_sync_outbox(const project_sync_queue::Repository& repository,
                                                                      const server::TavikServerClient& client,
                                                                      const server::AccountBearer& bearer,
                                                                      const types::project_model::ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync_outbox_replay
