#pragma once
// The JSON codec of ServerConfig: "base_url" then "api_key", both required.

#include "server/server_config.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::server::ServerConfig>
    : tavik::json::Record<tavik::server::ServerConfig, "ServerConfig"> {
    using S = tavik::server::ServerConfig;
    static constexpr auto fields = std::tuple{field<"base_url">(&S::base_url), field<"api_key">(&S::api_key)};
};

// Compiled once, in server_config_codec.cpp.
TAVIK_JSON_EXTERN(tavik::server::ServerConfig);
