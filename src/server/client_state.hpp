#pragma once
// The state every copy of TavikServerClient shares, for the files that
// implement parts of the client. Blocking locks here are held only to copy
// or replace a value, never across a suspension point or I/O.

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "server/client.hpp"
#include "server/cookie_jar.hpp"
#include "server/http_client.hpp"
#include "server/server_config.hpp"
#include "server/token_state.hpp"

namespace tavik::server {

struct TavikServerClient::Shared {
    Shared(HttpClient with_cookies, HttpClient without_cookies, ServerConfig settings, std::shared_ptr<CookieJar> jar)
        : http(std::move(with_cookies)),
          http_no_cookies(std::move(without_cookies)),
          config(std::move(settings)),
          cookie_jar(std::move(jar)) {}

    HttpClient http;             // supplies each request's Cookie header and takes in every Set-Cookie
    HttpClient http_no_cookies;  // neither
    mutable std::shared_mutex config_mutex;
    ServerConfig config;  // guarded by config_mutex
    std::shared_ptr<CookieJar> cookie_jar;
    TokenState tokens;
    std::atomic<platform::AppHandle*> app{nullptr};

    mutable std::mutex transfer_mutex;
    std::shared_ptr<const TransferHttp> transfer;  // set once, guarded by transfer_mutex
};

}  // namespace tavik::server
