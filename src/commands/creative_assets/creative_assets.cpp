#include "commands/creative_assets/creative_assets.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/creative_assets/personal_asset_library.hpp"
#include "creative_assets/context.hpp"
#include "creative_assets/creative_asset_copy.hpp"
#include "creative_assets/creative_asset_generation.hpp"
#include "creative_assets/creative_assets.hpp"
#include "creative_assets/creative_space_media.hpp"
#include "creative_assets/creative_spaces.hpp"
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
    if (!production_contract::validation::is_safe_stable_id(asset_id)) co_return std::unexpected(std::string("Asset ID must be a safe stable ID"));
    if (!production_contract::validation::is_safe_stable_id(media_id)) co_return std::unexpected(std::string("Media ID must be a safe stable ID"));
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

// The page's implicit arguments of every creative asset command.
auto app_arg() { return ipc::arg::app("app"); }
auto session_arg() { return ipc::arg::session("state"); }
auto client_arg() { return ipc::arg::state<server::TavikServerClient>("serverClient"); }

Result<void> bind_request(ipc::CommandDispatcher& dispatcher, std::string_view name,
                          JsonAnswer (*command)(App, Session, Client, CreativeAssetRequest)) {
    return ipc::bind_command(dispatcher, name, command, app_arg(), session_arg(), client_arg(),
                             ipc::arg::json<CreativeAssetRequest>("request"));
}

Result<void> register_asset_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    struct Mutation {
        std::string_view name;
        JsonAnswer (*command)(App, Session, Client, CreativeAssetRequest);
    };
    for (const Mutation& each : {Mutation{"creative_asset_create", &creative_asset_create},
                                 Mutation{"creative_asset_update", &creative_asset_update},
                                 Mutation{"creative_asset_delete", &creative_asset_delete},
                                 Mutation{"creative_asset_restore", &creative_asset_restore},
                                 Mutation{"creative_asset_grant", &creative_asset_grant},
                                 Mutation{"creative_asset_upload", &creative_asset_upload}}) {
        if (auto bound = bind_request(dispatcher, each.name, each.command); !bound) return bound;
    }
    if (auto bound = ipc::bind_command(
            dispatcher, "creative_asset_list", &creative_asset_list, app_arg(), session_arg(), client_arg(),
            json<std::string>("expectedProjectId"), json<bool>("projectOnly"), json<bool>("includeDeleted"),
            optional<std::string>("cursor"), optional<nlohmann::json>("spaceValue"), optional<std::string>("kind"),
            optional<std::vector<std::string>>("kinds"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "creative_asset_get", &creative_asset_copy::creative_asset_get,
                                       app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                                       json<std::string>("assetId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "creative_asset_copy", &creative_asset_copy::creative_asset_copy,
                                       app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                                       json<std::string>("assetId"), json<nlohmann::json>("body"));
        !bound) {
        return bound;
    }
    namespace generation = creative_asset_generation;
    if (auto bound = ipc::bind_command(dispatcher, "creative_asset_generation_list",
                                       &generation::creative_asset_generation_list, app_arg(), session_arg(),
                                       client_arg(), json<std::string>("expectedProjectId"),
                                       json<std::string>("assetId"), optional<std::string>("cursor"),
                                       optional<std::uint32_t>("limit"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "creative_asset_generation_receipt",
                                       &generation::creative_asset_generation_receipt, app_arg(), session_arg(),
                                       client_arg(), json<std::string>("expectedProjectId"),
                                       json<std::string>("taskId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "creative_asset_generation_retry", &generation::creative_asset_generation_retry,
                             app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                             json<std::string>("taskId"));
}

Result<void> register_space_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    if (auto bound = ipc::bind_command(dispatcher, "creative_space_request", &creative_spaces::creative_space_request,
                                       app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                                       json<creative_spaces::CreativeSpaceOperation>("operation"),
                                       json<nlohmann::json>("body"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "creative_space_upload", &creative_space_media::creative_space_upload,
                                       app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                                       json<nlohmann::json>("body"), json<std::string>("filePath"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "creative_space_media_path", &creative_space_media::creative_space_media_path,
                             app_arg(), session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                             json<std::string>("projectId"), json<std::string>("shotId"),
                             json<std::string>("resultId"));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    if (auto bound = ipc::bind_command(dispatcher, "creative_asset_media_path", &creative_asset_media_path, app_arg(),
                                       session_arg(), client_arg(), json<std::string>("expectedProjectId"),
                                       json<std::string>("assetId"), json<std::string>("mediaId"));
        !bound) {
        return bound;
    }
    if (auto bound = register_asset_commands(dispatcher); !bound) return bound;
    if (auto bound = register_space_commands(dispatcher); !bound) return bound;
    return personal_asset_library::register_commands(dispatcher);
}

}  // namespace tavik::commands::creative_assets
