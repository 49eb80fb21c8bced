#pragma once
// Proxies made in the background, without the user asking, for media that
// need one (after a project opens or media are imported). Each processed
// item is told to every window as "proxy-status".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::proxy {

inline constexpr const char* PROXY_STATUS_EVENT = "proxy-status";

// The payload of "proxy-status": "ready" with the path, or "failed".
struct AutoProxyStatus {
    std::string media_id;
    std::string status;
    std::optional<std::string> proxy_path;
    friend bool operator==(const AutoProxyStatus&, const AutoProxyStatus&) = default;
};

// The media that should get a proxy, in order: online, without a proxy, and
// either marked as needing one or (direct play or unknown) a video longer
// than 0 s with more pixels than 1920 x 1080. Never unsupported media.
std::vector<utils::Uuid> auto_proxy_candidate_ids(const std::vector<types::MediaItem>& items);

// Queues a background proxy batch for the window's media `ids` and returns
// at once; the batch is skipped when another proxy batch holds the window.
// A null state (the window's session is gone) drops the ids.
void spawn_auto_proxy_generation(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                 std::vector<utils::Uuid> ids);

// The batch itself: sweeps orphaned staging files, runs the items as the
// window's proxy job, reports each, then asks project sync to flush.
runtime::Task<void> run_auto_proxy_batch(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                         std::vector<utils::Uuid> ids);

}  // namespace tavik::commands::proxy

template <>
struct tavik::json::Codec<tavik::commands::proxy::AutoProxyStatus>
    : tavik::json::Record<tavik::commands::proxy::AutoProxyStatus, "ProxyStatus"> {
    using S = tavik::commands::proxy::AutoProxyStatus;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&S::media_id),
        field<"status">(&S::status),
        field<"proxy_path">(&S::proxy_path),
    };
};

// Compiled once, in auto.cpp.
TAVIK_JSON_EXTERN(tavik::commands::proxy::AutoProxyStatus);
