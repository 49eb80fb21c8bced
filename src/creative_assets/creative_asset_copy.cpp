#include "creative_assets/creative_asset_copy.hpp"

#include "creative_assets/context.hpp"
#include "creative_assets/creative_asset_spaces.hpp"
#include "tavik-production-contract/validation.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::creative_asset_copy {

namespace {

namespace tracking = production_tracking;
using creative_assets::context;
using creative_assets::send_in_context;

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

bool is_integer(const nlohmann::json& value) { return value.is_number_integer(); }

}  // namespace

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    if (is_integer(a) || is_integer(b)) {
        if (!is_integer(a) || !is_integer(b)) return false;
        if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
        // One signed, one unsigned: equal only for the same non-negative value.
        const auto& signed_one = a.is_number_unsigned() ? b : a;
        const auto& unsigned_one = a.is_number_unsigned() ? a : b;
        const auto s = signed_one.get<std::int64_t>();
        return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !same_json(value, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i != a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

bool is_current_project_owned(const nlohmann::json& asset, std::string_view server_project_id) {
    if (!asset.is_object()) return false;
    const auto space = asset.find("space");
    if (space == asset.end() || !space->is_object()) return false;
    const auto kind = space->find("kind");
    const auto project = space->find("project_id");
    return kind != space->end() && kind->is_string() && kind->get_ref<const std::string&>() == "project" &&
           project != space->end() && project->is_string() &&
           project->get_ref<const std::string&>() == server_project_id;
}

JsonAnswer creative_asset_get(App app, Session session, Client client, std::string expected_project_id,
                              std::string asset_id) {
    if (auto checked = production_contract::validation::safe_id(asset_id, "Asset ID"); !checked) co_return fail(checked.error());
    auto resolved = co_await context(app, session, std::move(expected_project_id), client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    std::string method = "GET";
    std::string path = "/" + asset_id;
    std::optional<nlohmann::json> no_body;
    auto answer = co_await send_in_context(session, *client, *resolved, std::move(method), std::move(path),
                                           std::move(no_body));
    if (!answer) co_return fail(std::move(answer.error()));
    const bool same_id = answer->is_object() && answer->contains("asset_id") && (*answer)["asset_id"].is_string() &&
                         (*answer)["asset_id"].get_ref<const std::string&>() == asset_id;
    if (!same_id) co_return fail("Asset response identity does not match the requested asset");
    if (is_current_project_owned(*answer, resolved->server_project_id)) (*answer)["current_project_owned"] = true;
    co_return std::move(*answer);
}

JsonAnswer creative_asset_copy(App app, Session session, Client client, std::string expected_project_id,
                               std::string asset_id, nlohmann::json body) {
    if (auto checked = production_contract::validation::safe_id(asset_id, "Asset ID"); !checked) co_return fail(checked.error());
    auto resolved = co_await context(app, session, expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    if (!body.is_object() || !body.contains("destination")) co_return fail("Copy destination is required");
    nlohmann::json& destination = body["destination"];
    const creative_assets::SpaceProjectScope scope{expected_project_id, resolved->server_project_id,
                                                   &resolved->account};
    if (auto normal = creative_assets::normalize_project_field(*app, destination, scope); !normal) {
        co_return fail(std::move(normal.error()));
    }
    if (auto pairs = creative_assets::space_query(destination); !pairs) co_return fail(std::move(pairs.error()));
    const nlohmann::json requested = destination;
    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    std::string method = "POST";
    std::string path = "/" + asset_id + "/copies";
    std::optional<nlohmann::json> sent = std::move(body);
    auto answer = co_await send_in_context(session, *client, *resolved, std::move(method), std::move(path),
                                           std::move(sent));
    if (!answer) co_return fail(std::move(answer.error()));
    // The copy may exist on the server all the same; the page must not
    // show it as filed where it asked.
    const bool landed = answer->is_object() && answer->contains("space") && same_json((*answer)["space"], requested);
    if (!landed) co_return fail("Copied asset response does not match its destination space");
    co_return std::move(*answer);
}

}  // namespace tavik::commands::creative_asset_copy
