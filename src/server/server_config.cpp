#include "server/server_config.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "server/http_client.hpp"
#include "server/server_config_codec.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigLogTarget = "tavik_app_lib::server::config";

// The development origins an older build wrote; both spellings are 21
// characters.
constexpr std::string_view kLegacyDevOrigins[] = {"http://localhost:8000", "http://127.0.0.1:8000"};

std::string_view trim_space(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string ServerConfig::normalized_base() const {
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

ServerConfig ServerConfig::migrated_for_build() const {
    std::string_view candidate = trim_space(base_url);
    while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
    ServerConfig out;
    out.base_url = base_url;
    for (const std::string_view legacy : kLegacyDevOrigins) {
        if (candidate == legacy) out.base_url = std::string(kDefaultBaseUrl);
    }
    out.api_key.clear();
    return out;
}

std::expected<void, ServerError> validate_base_url(std::string_view base_url) {
    const std::string url(base_url);
    if (!url_origin(url)) return std::unexpected(ServerError::invalid_url("not an http or https address: " + url));
    if (!may_carry_bearer(url)) {
        return std::unexpected(ServerError::invalid_url("plain http is only allowed to a loopback host: " + url));
    }
    return {};
}

std::expected<fs::path, ServerError> config_path(platform::AppHandle*) {
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(ServerError::io("app_config_dir: " + dir.error().to_string()));
    return *dir / kServerConfigFile;
}

std::string server_config_text(const ServerConfig& config, bool pretty) {
    // Two strings always write.
    auto text = pretty ? json::to_pretty_text(config) : json::to_text(config);
    return text ? std::move(*text) : std::string();
}

std::expected<ServerConfig, ServerError> parse_server_config(std::string_view text) {
    auto config = json::from_text<ServerConfig>(text);
    if (!config) return std::unexpected(ServerError::from_json(config.error()));
    return std::move(*config);
}

std::expected<ServerConfig, ServerError> ServerConfig::load(platform::AppHandle* app) {
    auto path = config_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    (void)fs::status(*path, error);
    if (error || !fs::exists(*path, error)) return ServerConfig{};
    if (!fs::is_regular_file(*path, error)) {
        return std::unexpected(ServerError::io("read " + path->string() + ": not a regular file"));
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::unexpected(ServerError::io("read " + path->string() + ": cannot open the file"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(ServerError::io("read " + path->string() + ": read failed"));
    auto config = parse_server_config(text);
    if (!config) {
        log::warn(kConfigLogTarget, "server config parse failed, using defaults: " + config.error().message);
        return ServerConfig{};
    }
    ServerConfig migrated = config->migrated_for_build();
    if (auto valid = validate_base_url(migrated.base_url); !valid) return std::unexpected(valid.error());
    return migrated;
}

}  // namespace tavik::server
