#pragma once
// The page's changes to the creative assets the product server keeps
// (create, update, delete, restore, grant, media upload) and the catalogue
// listing. Each command checks its own fields first, resolves the request
// context, sends exactly one request and hands the server's JSON back
// unchanged; nothing is written or cached here. A `space` member of a
// body is the one thing rewritten: its `project_id` becomes the id the
// server files the project under (creative_asset_spaces.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::creative_assets {

// The one argument of the six changing commands; each reads only its own
// fields. Unknown keys are refused, so a misspelt key never passes as an
// absent one.
struct CreativeAssetRequest {
    std::string expected_project_id;
    std::optional<std::string> asset_id;
    std::optional<nlohmann::json> asset;
    std::optional<nlohmann::json> patch;
    std::optional<nlohmann::json> grant;
    std::optional<std::uint64_t> expected_revision;
    std::optional<std::string> file_path;
};

using JsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;
using App = platform::AppHandle*;
using Session = std::shared_ptr<state::ProjectSession>;
using Client = std::shared_ptr<::tavik::server::TavikServerClient>;

// The request's `assetId` checked ("Asset ID is required", "Asset ID must
// be a safe stable ID").
std::expected<std::string, std::string> asset_id(const CreativeAssetRequest& request);

// One JSON request to /v0/creative-assets + `path` in the context of the
// request's project, the body's `space` normalised first.
JsonAnswer mutate(App app, Session session, Client client, CreativeAssetRequest request, std::string method,
                  std::string path, std::optional<nlohmann::json> body);

JsonAnswer creative_asset_create(App app, Session session, Client client, CreativeAssetRequest request);
JsonAnswer creative_asset_update(App app, Session session, Client client, CreativeAssetRequest request);
JsonAnswer creative_asset_delete(App app, Session session, Client client, CreativeAssetRequest request);
JsonAnswer creative_asset_restore(App app, Session session, Client client, CreativeAssetRequest request);
JsonAnswer creative_asset_grant(App app, Session session, Client client, CreativeAssetRequest request);
JsonAnswer creative_asset_upload(App app, Session session, Client client, CreativeAssetRequest request);

// One catalogue page; the answer carries `context_project_id`, the server
// id of the open project.
JsonAnswer creative_asset_list(App app, Session session, Client client, std::string expected_project_id,
                               bool project_only, bool include_deleted, std::optional<std::string> cursor,
                               std::optional<nlohmann::json> space_value, std::optional<std::string> kind,
                               std::optional<std::vector<std::string>> kinds);

}  // namespace tavik::commands::creative_assets

template <>
struct tavik::json::Codec<tavik::commands::creative_assets::CreativeAssetRequest>
    : tavik::json::Record<tavik::commands::creative_assets::CreativeAssetRequest, "CreativeAssetRequest",
                          tavik::json::strict> {
    using R = tavik::commands::creative_assets::CreativeAssetRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id), field<"assetId">(&R::asset_id),
        field<"asset">(&R::asset),
        field<"patch">(&R::patch),
        field<"grant">(&R::grant),
        field<"expectedRevision">(&R::expected_revision),
        field<"filePath">(&R::file_path),
    };
};

// Compiled once, in creative_assets.cpp.
TAVIK_JSON_EXTERN(tavik::commands::creative_assets::CreativeAssetRequest);
