#pragma once
// Proxies made in the background, without the user asking, for media that
// need one (after a project opens or media are imported).

#include <memory>
#include <vector>

#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::proxy {

// The media that should get a proxy, in order: online, without a proxy, and
// either marked as needing one or (direct play or unknown) a video longer
// than 0 s with more pixels than 1920 x 1080. Never unsupported media.
std::vector<utils::Uuid> auto_proxy_candidate_ids(const std::vector<types::MediaItem>& items);

// Queues a background proxy batch for the window's media `ids` and returns
// at once. The batch runner is not built yet: the request is logged and
// dropped.
void spawn_auto_proxy_generation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                 std::vector<utils::Uuid> ids);

}  // namespace tavik::commands::proxy
