#pragma once
// The state every copy of TavikServerClient shares, for the files that
// implement parts of the client (the frame, tokens, transfers, account
// bearers). Blocking locks here are held only to copy or replace a value,
// never across a suspension point or I/O.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/http_client.hpp"
#include "server/server_config.hpp"
#include "server/token_state.hpp"

namespace tavik::server {

struct TavikServerClient::Shared {
    Shared(HttpClient with_cookies, HttpClient without_cookies, ServerConfig settings,
           std::shared_ptr<CookieJar> jar)
        : http(std::move(with_cookies)),
          http_no_cookies(std::move(without_cookies)),
          config(std::move(settings)),
          cookie_jar(std::move(jar)) {}
    // A proactive refresh that is still waiting holds this state only
    // weakly: cancelling it here ends its task instead of leaving it parked
    // for good.
    ~Shared() {
        std::lock_guard lock(tokens.proactive_mutex);
        if (tokens.proactive_refresh) tokens.proactive_refresh->cancel();
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    HttpClient http;
    HttpClient http_no_cookies;
    mutable std::shared_mutex config_mutex;
    ServerConfig config;  // guarded by config_mutex
    std::shared_ptr<CookieJar> cookie_jar;  // also `http`'s cookie store

    // Access and refresh tokens, expiry, backoff, proactive refresh, clock.
    TokenState tokens;

    mutable runtime::AsyncMutex refresh_lock;
    std::atomic<std::uint64_t> auth_epoch{0};
    std::atomic<std::uint8_t> shutdown_state{kRunning};

    mutable std::shared_mutex app_mutex;
    platform::AppHandle* app = nullptr;  // guarded by app_mutex

    mutable std::mutex transfer_mutex;
    std::shared_ptr<const TransferHttp> transfer;  // set once, guarded by transfer_mutex

    mutable std::mutex verified_mutex;
    std::optional<AccountBearer> verified_account;  // guarded by verified_mutex
};

}  // namespace tavik::server
