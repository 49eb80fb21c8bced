#pragma once
// The product-server settings: where the server is, and an API key field
// kept for older files (this build always empties it). Stored as
// "server.json" in the configuration folder, 0600.
//
// The base URL is where bearer tokens and session cookies go, so only
// https, or plain http to a loopback host (a development server), is
// accepted: `validate_base_url` refuses every other form, `update_config`
// then writes nothing and `load` fails (start-up logs it and keeps the
// built-in settings).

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

    // The settings as this build uses them: the old local development
    // origin (plain http on port 8000 of localhost or 127.0.0.1) becomes the
    // default base URL, and the API key is emptied.
    ServerConfig migrated_for_build() const;

    // Reads "server.json": a missing file gives the defaults, unparsable
    // contents the defaults with a warning; a read failure, an unresolvable
    // folder or a base URL `validate_base_url` refuses is an error. Blocking.
    static std::expected<ServerConfig, ServerError> load(platform::AppHandle* app);

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// InvalidUrl unless `base_url` is an absolute https URL, or an http URL
// whose host is loopback (127.0.0.0/8, ::1, localhost).
std::expected<void, ServerError> validate_base_url(std::string_view base_url);

// "server.json" in the configuration folder; Io "app_config_dir: …" when
// the folder cannot be resolved.
std::expected<std::filesystem::path, ServerError> config_path(platform::AppHandle* app = nullptr);

// The record's text: pretty (file) or compact (the page's answer).
std::string server_config_text(const ServerConfig& config, bool pretty);
// Reads the record: both keys once (or the array [base_url, api_key]);
// unknown keys skipped.
std::expected<ServerConfig, ServerError> parse_server_config(std::string_view text);

}  // namespace tavik::server
