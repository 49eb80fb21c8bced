#include "creative_assets/creative_assets.hpp"

#include "creative_assets/context.hpp"
#include "creative_assets/creative_asset_spaces.hpp"
#include "tavik-production-contract/validation.hpp"
#include "server/client.hpp"
#include "server/creative_assets.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::creative_assets {

namespace {

namespace tracking = production_tracking;
namespace remote = ::tavik::server::creative_assets;

using Failure = std::unexpected<std::string>;

bool given(const std::optional<nlohmann::json>& value) { return value && !value->is_null(); }

Failure fail(std::string text) { return Failure(std::move(text)); }

// Delete and restore send the revision the page last saw; 0 is no revision.
std::expected<std::uint64_t, std::string> revision(const CreativeAssetRequest& request) {
    if (!request.expected_revision || *request.expected_revision == 0) return fail("Expected revision is required");
    return *request.expected_revision;
}

SpaceProjectScope scope_of(const CreativeAssetRequest& request, const Context& context) {
    return {request.expected_project_id, context.server_project_id, &context.account};
}

}  // namespace

std::expected<std::string, std::string> asset_id(const CreativeAssetRequest& request) {
    if (!request.asset_id) return fail("Asset ID is required");
    if (auto checked = production_contract::validation::safe_id(*request.asset_id, "Asset ID"); !checked) return fail(std::move(checked.error()));
    return *request.asset_id;
}

JsonAnswer mutate(App app, Session session, Client client, CreativeAssetRequest request, std::string method,
                  std::string path, std::optional<nlohmann::json> body) {
    auto resolved = co_await context(app, session, request.expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    if (body && body->is_object()) {
        if (const auto space = body->find("space"); space != body->end()) {
            if (auto normal = normalize_project_field(*app, *space, scope_of(request, *resolved)); !normal) {
                co_return fail(std::move(normal.error()));
            }
            // Only a space the catalogue could address is sent on.
            if (auto pairs = space_query(*space); !pairs) co_return fail(std::move(pairs.error()));
        }
    }
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    co_return co_await send_in_context(session, *client, *resolved, std::move(method), std::move(path),
                                       std::move(body));
}

JsonAnswer creative_asset_create(App app, Session session, Client client, CreativeAssetRequest request) {
    if (!given(request.asset)) co_return fail("Asset is required");
    auto body = std::move(request.asset);
    std::string method = "POST";
    std::string path;
    co_return co_await mutate(app, std::move(session), std::move(client), std::move(request), std::move(method),
                              std::move(path), std::move(body));
}

JsonAnswer creative_asset_update(App app, Session session, Client client, CreativeAssetRequest request) {
    if (!given(request.patch)) co_return fail("Patch is required");
    auto id = asset_id(request);
    if (!id) co_return fail(std::move(id.error()));
    auto body = std::move(request.patch);
    std::string method = "PATCH";
    std::string path = "/" + *id;
    co_return co_await mutate(app, std::move(session), std::move(client), std::move(request), std::move(method),
                              std::move(path), std::move(body));
}

JsonAnswer creative_asset_delete(App app, Session session, Client client, CreativeAssetRequest request) {
    auto id = asset_id(request);
    if (!id) co_return fail(std::move(id.error()));
    auto expected = revision(request);
    if (!expected) co_return fail(std::move(expected.error()));
    std::string method = "DELETE";
    std::string path = "/" + *id + "?expected_revision=" + std::to_string(*expected);
    std::optional<nlohmann::json> no_body;
    co_return co_await mutate(app, std::move(session), std::move(client), std::move(request), std::move(method),
                              std::move(path), std::move(no_body));
}

JsonAnswer creative_asset_restore(App app, Session session, Client client, CreativeAssetRequest request) {
    auto id = asset_id(request);
    if (!id) co_return fail(std::move(id.error()));
    auto expected = revision(request);
    if (!expected) co_return fail(std::move(expected.error()));
    std::optional<nlohmann::json> body = nlohmann::json{{"expected_revision", *expected}};
    std::string method = "POST";
    std::string path = "/" + *id + "/restore";
    co_return co_await mutate(app, std::move(session), std::move(client), std::move(request), std::move(method),
                              std::move(path), std::move(body));
}

JsonAnswer creative_asset_grant(App app, Session session, Client client, CreativeAssetRequest request) {
    if (!given(request.grant)) co_return fail("Grant is required");
    auto id = asset_id(request);
    if (!id) co_return fail(std::move(id.error()));
    auto body = std::move(request.grant);
    std::string method = "POST";
    std::string path = "/" + *id + "/grants";
    co_return co_await mutate(app, std::move(session), std::move(client), std::move(request), std::move(method),
                              std::move(path), std::move(body));
}

JsonAnswer creative_asset_upload(App app, Session session, Client client, CreativeAssetRequest request) {
    auto id = asset_id(request);
    if (!id) co_return fail(std::move(id.error()));
    if (!request.file_path) co_return fail("File path is required");
    auto resolved = co_await context(app, session, request.expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    std::string path = "/" + *id + "/media";
    std::filesystem::path file(*request.file_path);
    std::vector<std::pair<std::string, std::string>> no_fields;
    auto answer = co_await remote::upload_creative_media(*client, resolved->account, std::move(path), std::move(file),
                                                         std::move(no_fields));
    if (!answer) co_return fail(answer.error().to_string());
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    co_return std::move(*answer);
}

JsonAnswer creative_asset_list(App app, Session session, Client client, std::string expected_project_id,
                               bool project_only, bool include_deleted, std::optional<std::string> cursor,
                               std::optional<nlohmann::json> space_value, std::optional<std::string> kind,
                               std::optional<std::vector<std::string>> kinds) {
    auto resolved = co_await context(app, session, expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    utils::FormPairs pairs{{"include_deleted", include_deleted ? "true" : "false"}};
    if (given(space_value)) {
        const SpaceProjectScope scope{expected_project_id, resolved->server_project_id, &resolved->account};
        if (auto normal = normalize_project_field(*app, *space_value, scope); !normal) {
            co_return fail(std::move(normal.error()));
        }
        auto space_pairs = space_query(*space_value);
        if (!space_pairs) co_return fail(std::move(space_pairs.error()));
        for (auto& pair : *space_pairs) pairs.push_back(std::move(pair));
    } else if (project_only) {
        pairs.emplace_back("project_id", resolved->server_project_id);
    }
    if (cursor) pairs.emplace_back("cursor", std::move(*cursor));
    if (kind) pairs.emplace_back("kind", std::move(*kind));
    if (kinds) {
        for (auto& each : *kinds) pairs.emplace_back("kinds", std::move(each));
    }
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    std::string method = "GET";
    std::string path = "?" + utils::form_urlencode(pairs);
    std::optional<nlohmann::json> no_body;
    auto answer = co_await send_in_context(session, *client, *resolved, std::move(method), std::move(path),
                                           std::move(no_body));
    if (!answer) co_return fail(std::move(answer.error()));
    if (!answer->is_object()) co_return fail("Invalid creative asset catalog response");
    (*answer)["context_project_id"] = resolved->server_project_id;
    co_return std::move(*answer);
}

}  // namespace tavik::commands::creative_assets

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::creative_assets::CreativeAssetRequest);
