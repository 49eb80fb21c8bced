#include "export/clip_render/account.hpp"

#include <system_error>

#include "server/client.hpp"
#include "server/identity_cache.hpp"

namespace tavik::commands::timeline_clip_render {

namespace fs = std::filesystem;

runtime::Task<RenderAccount> render_account(const server::TavikServerClient& client) {
    RenderAccount account;
    account.epoch = client.auth_epoch();
    auto load = [] { return server::identity_cache::load(); };
    auto identity = co_await runtime::spawn_blocking(std::move(load));
    if (identity) account.user = identity->user_id;
    const server::ServerConfig config = co_await client.config_snapshot();
    account.base_url = config.normalized_base();
    co_return account;
}

Result<void> validate_render_origin(const fs::path& root, const fs::path& expected_root, std::uint64_t epoch_before,
                                    std::uint64_t epoch_after) {
    if (epoch_before != epoch_after) return std::unexpected(TavikError::edit_rejected(kOriginChanged));
    std::error_code error;
    const fs::path actual = fs::canonical(root, error);
    if (error) return std::unexpected(TavikError::io(error.message()));
    const fs::path expected = fs::canonical(expected_root, error);
    if (error) return std::unexpected(TavikError::io(error.message()));
    if (actual != expected) return std::unexpected(TavikError::edit_rejected(kOriginChanged));
    return {};
}

}  // namespace tavik::commands::timeline_clip_render
