#include "server/token_store.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::server::token_store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::token_store";

struct CredentialDir {
    std::mutex mutex;
    bool set = false;
    std::optional<fs::path> dir;
};

CredentialDir& credential_dir() {
    static CredentialDir instance;
    return instance;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void set_credential_dir(platform::AppHandle*) {
    auto& state = credential_dir();
    std::lock_guard lock(state.mutex);
    if (state.set) return;
    state.set = true;
    auto dir = utils::config_dir();
    if (!dir) {
        log::warn(kLogTarget, "token_store: no app config dir, refresh token will not persist");
        return;
    }
    state.dir = std::move(*dir);
}

std::optional<fs::path> sibling_path(std::string_view name) {
    auto& state = credential_dir();
    std::lock_guard lock(state.mutex);
    if (!state.dir) return std::nullopt;
    return *state.dir / name;
}

std::optional<std::string> load_refresh_token() {
    auto path = sibling_path(kRefreshTokenFile);
    if (!path) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*path, error)) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string token = trimmed(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (token.empty()) return std::nullopt;
    return token;
}

runtime::Task<std::expected<void, std::string>> save_refresh_token(std::string token) {
    auto path = sibling_path(kRefreshTokenFile);
    if (!path) co_return std::unexpected(std::string("no credential folder is set"));
    fs::path target = *path;
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(target), std::move(token), 0600);
    if (!written) co_return std::unexpected(written.error().to_string());
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::server::token_store
