#pragma once
// The product-server settings: where the server is and the API key a request
// carries until the user signs in. Stored as "server.json" in the
// configuration folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/server_error.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server {

// The product server's public origin: scheme and host, no path, no "/".
inline constexpr std::string_view kDefaultBaseUrl = "https://api.tavik.app";
inline constexpr std::string_view kServerConfigFile = "server.json";

struct ServerConfig {
    std::string base_url{kDefaultBaseUrl};
    std::string api_key;

    // `base_url` without its trailing "/" characters: request paths
    // ("/v0/…") are appended to this.
    std::string normalized_base() const;

    // Reads "server.json" from the configuration folder: a missing file gives
    // the defaults, unparsable contents the defaults with a warning; a read
    // failure or an unresolvable folder is an error. Blocking.
    static std::expected<ServerConfig, ServerError> load(platform::AppHandle* app);

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// "server.json" in the configuration folder.
std::expected<std::filesystem::path, ServerError> config_path();

}  // namespace tavik::server
