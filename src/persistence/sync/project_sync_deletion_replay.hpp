#pragma once
// Sending a project's waiting workspace deletions, oldest first, at most a
// page of 100 a run (the rest wait for the next). A deletion counts as done
// only when the sign-in is still the run's after the server's answer: one
// sent while the user switched account stays waiting and goes again later.
// A team project's deletions are dropped unsent; its team flow owns them.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::project::project_sync_deletion_replay {

inline constexpr std::uint32_t kDeletionsPerRun = 100;

// The failure code that ended the run, none when every listed deletion was
// settled; an error only for the catalogue and the ownership lookup.
runtime::Task<Result<std::optional<std::string>>> replay_project_sync_deletions(
    const project_sync_queue::Repository& repository, const server::TavikServerClient& client,
    const server::AccountBearer& bearer, const types::project_model::ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync_deletion_replay
