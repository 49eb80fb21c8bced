#include "server/server_config.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

template <>
struct tavik::json::Codec<tavik::server::ServerConfig>
    : tavik::json::Record<tavik::server::ServerConfig, "ServerConfig"> {
    using S = tavik::server::ServerConfig;
    static constexpr auto fields = std::tuple{field<"base_url">(&S::base_url), field<"api_key">(&S::api_key)};
};

namespace tavik::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::config";

}  // namespace

std::string ServerConfig::normalized_base() const {
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::expected<fs::path, ServerError> config_path() {
    auto dir = utils::config_dir();
    if (!dir) return std::unexpected(ServerError::io("app_config_dir: " + dir.error().to_string()));
    return *dir / kServerConfigFile;
}

std::expected<ServerConfig, ServerError> ServerConfig::load(platform::AppHandle*) {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    if (!fs::exists(*path, error) || error) return ServerConfig{};
    if (!fs::is_regular_file(*path, error)) {
        return std::unexpected(ServerError::io("read " + path->string() + ": not a regular file"));
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::unexpected(ServerError::io("read " + path->string() + ": cannot open the file"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(ServerError::io("read " + path->string() + ": read failed"));
    auto config = json::from_text<ServerConfig>(text);
    if (!config) {
        log::warn(kLogTarget, "server config parse failed, using defaults: " + config.error().to_string());
        return ServerConfig{};
    }
    return std::move(*config);
}

}  // namespace tavik::server
