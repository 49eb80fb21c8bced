#pragma once
// The files a quit or an update hand-over writes besides the session: the
// render queue, the cookie jar and the refresh token.

#include <memory>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::app_exit_persistence {

class DurableStores;

// 1. Without a data folder for the render queue or a configuration folder
//    for the cookie jar: warning "exit flush: cannot resolve app data dirs —
//    nothing persisted", and nothing (not even the token) is written.
// 2. The render queue, then the cookie jar (each failure only logged:
//    "render queue save before quit failed: {}", "cookie save before quit
//    failed: {}"), through the registered DurableStores.
// 3. The refresh token (persist_refresh_token_snapshot).
runtime::Task<void> persist_durable_state(platform::AppHandle* app, const server::TavikServerClient& client);

// The application's stores: the render queue of the main window's state and
// the server client's cookie jar.
std::shared_ptr<DurableStores> make_durable_stores(platform::AppHandle& app);

}  // namespace tavik::app_exit_persistence
