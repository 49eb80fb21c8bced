#include "creative_assets/creative_asset_generation.hpp"

#include "creative_assets/context.hpp"
#include "tavik-production-contract/validation.hpp"
#include "server/client.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::commands::creative_asset_generation {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace

std::expected<std::string, std::string> list_path(const std::string& asset_id, const std::optional<std::string>& cursor,
                                                  std::optional<std::uint32_t> limit) {
    if (auto checked = production_contract::validation::safe_id(asset_id, "Asset ID"); !checked) return fail(checked.error());
    utils::FormPairs pairs{{"asset_id", asset_id}};
    if (cursor) pairs.emplace_back("cursor", *cursor);
    if (limit) pairs.emplace_back("limit", std::to_string(*limit));
    return "/generations?" + utils::form_urlencode(pairs);
}

std::expected<std::string, std::string> receipt_path(const std::string& task_id, bool retry) {
    if (auto checked = production_contract::validation::safe_id(task_id, "Task ID"); !checked) return fail(checked.error());
    return "/generations/" + task_id + (retry ? "/retry" : "");
}

JsonAnswer request(App app, Session session, Client client, std::string expected_project_id, std::string method,
                   std::string path) {
    auto resolved = co_await creative_assets::context(app, session, std::move(expected_project_id), client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    std::optional<nlohmann::json> no_body;
    co_return co_await creative_assets::send_in_context(session, *client, *resolved, std::move(method),
                                                        std::move(path), std::move(no_body));
}

JsonAnswer creative_asset_generation_list(App app, Session session, Client client, std::string expected_project_id,
                                          std::string asset_id, std::optional<std::string> cursor,
                                          std::optional<std::uint32_t> limit) {
    auto path = list_path(asset_id, cursor, limit);
    if (!path) co_return fail(std::move(path.error()));
    std::string method = "GET";
    co_return co_await request(app, std::move(session), std::move(client), std::move(expected_project_id),
                               std::move(method), std::move(*path));
}

JsonAnswer creative_asset_generation_receipt(App app, Session session, Client client,
                                             std::string expected_project_id, std::string task_id) {
    auto path = receipt_path(task_id, false);
    if (!path) co_return fail(std::move(path.error()));
    std::string method = "GET";
    co_return co_await request(app, std::move(session), std::move(client), std::move(expected_project_id),
                               std::move(method), std::move(*path));
}

JsonAnswer creative_asset_generation_retry(App app, Session session, Client client, std::string expected_project_id,
                                           std::string task_id) {
    auto path = receipt_path(task_id, true);
    if (!path) co_return fail(std::move(path.error()));
    std::string method = "POST";
    co_return co_await request(app, std::move(session), std::move(client), std::move(expected_project_id),
                               std::move(method), std::move(*path));
}

}  // namespace tavik::commands::creative_asset_generation
