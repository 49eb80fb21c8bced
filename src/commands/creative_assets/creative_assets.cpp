#include "commands/creative_assets/creative_assets.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "creative_assets/context.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/creative_assets.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::creative_assets {

namespace {

namespace fs = std::filesystem;

runtime::Task<std::expected<std::string, std::string>> creative_asset_media_path(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string expected_project_id, std::string asset_id,
    std::string media_id) {
    if (!is_safe_stable_id(asset_id)) co_return std::unexpected(std::string("Asset ID must be a safe stable ID"));
    if (!is_safe_stable_id(media_id)) co_return std::unexpected(std::string("Media ID must be a safe stable ID"));
    auto request = co_await context(app, session, std::move(expected_project_id), client);
    if (!request) co_return std::unexpected(std::move(request.error()));
    // This user's own cache folder, never a shared one: another user could
    // otherwise plant files that are then served as the asset's media.
    auto cache = utils::cache_dir();
    if (!cache) co_return std::unexpected(cache.error().to_string());
    auto private_root = utils::ensure_private_dir(*cache / "creative-assets");
    if (!private_root) co_return std::unexpected(private_root.error().to_string());
    fs::path root = std::move(*private_root);
    std::string path = "/" + asset_id + "/media/" + media_id;
    auto cached = co_await server::creative_assets::cache_creative_media(*client, request->account, std::move(path),
                                                                        std::move(asset_id), std::move(media_id),
                                                                        std::move(root));
    if (!cached) co_return std::unexpected(cached.error().to_string());
    auto same = co_await production_tracking::require_same_active_project(session, request->project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return utils::lossy_utf8(cached->string());
}

}  // namespace

bool is_safe_stable_id(std::string_view id) {
    if (id.empty() || id.size() > 256 || !utils::is_ascii_alnum(id.front())) return false;
    return std::ranges::all_of(
        id, [](char c) { return utils::is_ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    return ipc::bind_command(dispatcher, "creative_asset_media_path", &creative_asset_media_path, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("serverClient"),
                             json<std::string>("expectedProjectId"), json<std::string>("assetId"),
                             json<std::string>("mediaId"));
}

}  // namespace tavik::commands::creative_assets
