#pragma once
// Keeping the product-server refresh token on disk in step with the one the
// client holds, so the next process signs in with the newest token.

#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::app_exit_persistence {

// Stores the client's current refresh token unless the stored one is the
// same (or the client holds none). A failure to store is logged by the
// store and not reported here.
runtime::Task<void> persist_refresh_token_snapshot(const server::TavikServerClient& client);

// Closes the client's token-refresh gate for good (after a refresh in
// progress ends, so its new token is the one kept), then stores the token.
runtime::Task<void> persist_refresh_token_on_exit(const server::TavikServerClient& client);

}  // namespace tavik::app_exit_persistence
