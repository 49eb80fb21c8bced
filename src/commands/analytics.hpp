#pragma once
// Forwarding the page's analytics batch to the product server in one
// request. The events are neither read nor kept here; a failed batch is lost
// unless the page sends it again.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::analytics {

// POST {base}/v0/analytics/track with {"events": events} and the client's
// bearer token. A 2xx answer is success; another status fails with
// "analytics track failed: {status} {body}"; no answer fails with the HTTP
// client's description. No retry, nothing logged.
runtime::Task<std::expected<void, std::string>> track_analytics_batch(
    std::shared_ptr<server::TavikServerClient> client, nlohmann::json events);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::analytics
