#pragma once
// What the outbox replay tries before it reports a conflict: a three-way
// merge of the refused document with the server's copy, recorded as a new
// commit in place of the refused one. A run may try three merges (the
// budget); a recreated workspace's generation conflict is never merged and
// costs nothing. Nothing fails here: a merge that cannot be made leaves the
// conflict for the user, with a warning when something broke on the way.

#include <cstdint>

#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state::local_project_repository {
struct PendingSyncIntent;
}

namespace tavik::commands::project::project_sync_conflict_merge {

inline constexpr std::uint8_t kMergeBudget = 3;

// True when a merged commit replaced `refused`; `budget` is the run's.
runtime::Task<bool> merged_instead_of_conflict(const project_sync_queue::Repository& repository,
                                               const server::TavikServerClient& client,
                                               const server::AccountBearer& bearer,
                                               const state::local_project_repository::PendingSyncIntent& refused,
                                               std::uint8_t& budget);

}  // namespace tavik::commands::project::project_sync_conflict_merge
