#pragma once
// Proxies for the media of a synced project, at most once per media item and
// process run: the media transfer pass queues them and later asks whether
// that work has settled.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::proxy {

// Media id -> settled: absent never tried (or its batch did not run), false
// queued or running, true its batch ran to its end.
struct AttemptedMap {
    std::mutex mutex;
    std::map<utils::Uuid, bool> entries;
};
AttemptedMap& attempted();

// Queues the ids not attempted yet as one background batch of balanced
// proxies in the window; returns at once. A null state leaves the new ids
// attempted and unsettled.
void spawn_sync_proxy_generation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                 std::vector<utils::Uuid> ids);

// True once a batch holding `media_id` ran to its end.
bool sync_proxy_settled(const utils::Uuid& media_id);

// The batch; its answer is whether it ran (it does not when another proxy
// batch holds the window, the cache folder is unknown or the job cannot
// begin).
runtime::Task<bool> run_batch(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                              std::vector<utils::Uuid> ids);

}  // namespace tavik::commands::proxy
