#pragma once
// Putting durable state on disk before an update is installed, and holding
// the product-server sign-in steady until the restart: once this succeeds
// the refresh token on disk is the one the next process signs in with.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::app_exit_persistence {

inline constexpr std::string_view kPreparationTimedOut =
    "Login session preparation timed out; restart was cancelled";
inline constexpr std::string_view kSessionNotSaved = "Login session could not be saved; restart was cancelled";
inline constexpr std::chrono::seconds kUpdateInstallPreparationLimit{4};

// The stores an update hand-over saves besides the sign-in: the render
// queue (owned with the project sessions' application state) and the cookie
// jar. Whoever owns them registers one implementation as managed state under
// this type; while none is registered there is nothing of theirs to save.
class DurableStores {
public:
    virtual ~DurableStores() = default;
    // Each answers a failure's text; failures are logged, never fatal here.
    virtual runtime::Task<std::expected<void, std::string>> save_render_queue() = 0;
    virtual runtime::Task<std::expected<void, std::string>> save_cookie_jar() = 0;
};

// 1. Within `limit`, the client's token refresh settles and its
//    update-install flag is set; else kPreparationTimedOut (and the flag
//    stays as it was: a refresh that ends later does not set it).
// 2. The render queue and the cookie jar are saved (failures only logged).
// 3. When the client holds a refresh token, the token store is made to hold
//    the same one and read back; kSessionNotSaved when it still differs.
runtime::Task<std::expected<void, std::string>> persist_before_update_install(
    platform::AppHandle* app, const server::TavikServerClient& client,
    std::chrono::steady_clock::duration limit = kUpdateInstallPreparationLimit);

}  // namespace tavik::app_exit_persistence
