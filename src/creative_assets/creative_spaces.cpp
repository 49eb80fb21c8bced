#include "creative_assets/creative_spaces.hpp"

#include <array>

#include "creative_assets/context.hpp"
#include "creative_assets/creative_asset_spaces.hpp"
#include "tavik-production-contract/validation.hpp"
#include "server/client.hpp"
#include "server/creative_assets.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::commands::creative_spaces {

namespace {

namespace tracking = production_tracking;
using Op = CreativeSpaceOperation;

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* found = member(value, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The query keys, in the order their pairs are sent.
constexpr std::array<std::string_view, 6> kQueryKeys{"project_id", "shot_id", "role",
                                                     "cursor",     "limit",   "expected_revision"};

std::expected<std::string, std::string> query_of(const nlohmann::json& body) {
    utils::FormPairs pairs;
    for (const std::string_view key : kQueryKeys) {
        const nlohmann::json* value = member(body, key);
        if (value == nullptr || value->is_null()) continue;
        if (value->is_string()) {
            pairs.emplace_back(std::string(key), value->get<std::string>());
        } else if (value->is_number()) {
            pairs.emplace_back(std::string(key), value->dump());
        } else {
            return fail("Invalid " + std::string(key));
        }
    }
    return utils::form_urlencode(pairs);
}

bool needs_shot(Op operation) {
    switch (operation) {
        case Op::shot_results_list:
        case Op::shot_results_import:
        case Op::shot_results_select:
        case Op::shot_results_delete:
        case Op::shot_generations_list:
        case Op::shot_generations_get:
        case Op::shot_generations_retry:
            return true;
        default:
            return false;
    }
}

bool is_body_route(Op operation) {
    return operation == Op::personal_shots_bootstrap || operation == Op::personal_shots_put ||
           operation == Op::shot_results_import || operation == Op::shot_results_select;
}

struct Fixed {
    std::string_view method;
    std::string_view path;  // the path of routes without an id segment
};

Fixed fixed(Op operation) {
    switch (operation) {
        case Op::personal_shots_get: return {"GET", "/spaces/personal-shots"};
        case Op::personal_shots_bootstrap: return {"POST", "/spaces/personal-shots/bootstrap"};
        case Op::personal_shots_put: return {"PUT", "/spaces/personal-shots"};
        case Op::shot_results_list: return {"GET", "/spaces/shot-results"};
        case Op::shot_results_usage: return {"GET", "/spaces/shot-result-usage"};
        case Op::shot_results_import: return {"POST", "/spaces/shot-results/import"};
        case Op::shot_results_select: return {"PATCH", "/spaces/shot-results/selection"};
        case Op::shot_results_delete: return {"DELETE", ""};
        case Op::shot_library_thumbnails: return {"GET", "/spaces/shot-library/thumbnails"};
        case Op::shot_generations_list: return {"GET", "/spaces/shot-results/generations"};
        case Op::shot_generations_get: return {"GET", ""};
        case Op::shot_generations_retry: return {"POST", ""};
    }
    return {"GET", ""};
}

// A revision the server can compare: an integer of at least 1, written
// without fraction or exponent (a string or 3.0 is no revision).
bool is_revision(const nlohmann::json* value) {
    if (value == nullptr) return false;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() >= 1;
    if (value->is_number_integer()) return value->get<std::int64_t>() >= 1;
    return false;
}

}  // namespace

std::expected<std::string, std::string> required_id(const nlohmann::json& value, std::string_view key) {
    auto text = string_member(value, key);
    if (!text) return fail(std::string(key) + " is required");
    if (auto checked = production_contract::validation::safe_id(*text, key); !checked) return fail(std::move(checked.error()));
    return std::move(*text);
}

std::expected<void, std::string> validate_response_scope(const nlohmann::json& answer, std::string_view project_id,
                                                         const std::optional<std::string>& shot_id) {
    const auto project = string_member(answer, "project_id");
    bool same = project && *project == project_id;
    if (same && shot_id) {
        const auto shot = string_member(answer, "shot_id");
        same = shot && *shot == *shot_id;
    }
    if (!same) return fail("Space response does not match the requested project and shot");
    return {};
}

std::expected<SpaceRoute, std::string> route(Op operation, nlohmann::json body) {
    if (auto project = required_id(body, "project_id"); !project) return fail(std::move(project.error()));
    if (needs_shot(operation)) {
        if (auto shot = required_id(body, "shot_id"); !shot) return fail(std::move(shot.error()));
    }
    const Fixed known = fixed(operation);
    std::string path(known.path);
    if (operation == Op::shot_results_delete) {
        auto result = required_id(body, "result_id");
        if (!result) return fail(std::move(result.error()));
        path = "/spaces/shot-results/" + *result;
    } else if (operation == Op::shot_generations_get || operation == Op::shot_generations_retry) {
        auto task = required_id(body, "task_id");
        if (!task) return fail(std::move(task.error()));
        path = "/spaces/shot-results/generations/" + *task;
        if (operation == Op::shot_generations_retry) path += "/retry";
    }
    if (is_body_route(operation)) {
        // A task id names the receipt the answer must carry; it is never
        // part of what the server stores.
        if (body.is_object()) body.erase("task_id");
        return SpaceRoute{std::move(path), std::string(known.method), std::move(body)};
    }
    auto query = query_of(body);
    if (!query) return fail(std::move(query.error()));
    if (operation == Op::shot_results_delete && !is_revision(member(body, "expected_revision"))) {
        return fail("Expected revision is required");
    }
    return SpaceRoute{path + "?" + *query, std::string(known.method), std::nullopt};
}

JsonAnswer creative_space_request_for(App app, Client client, Session session, std::string expected_project_id,
                                      CreativeSpaceOperation operation, nlohmann::json body) {
    auto resolved = co_await creative_assets::context(app, session, expected_project_id, client);
    if (!resolved) co_return fail(std::move(resolved.error()));
    const creative_assets::SpaceProjectScope scope{expected_project_id, resolved->server_project_id,
                                                   &resolved->account};
    if (auto normal = creative_assets::normalize_project_field(*app, body, scope); !normal) {
        co_return fail(std::move(normal.error()));
    }
    if (body.is_object() && body.contains("source")) {
        if (auto normal = creative_assets::normalize_project_field(*app, body["source"], scope); !normal) {
            co_return fail(std::move(normal.error()));
        }
    }
    auto project_id = required_id(body, "project_id");
    if (!project_id) co_return fail(std::move(project_id.error()));
    const std::optional<std::string> shot_id = string_member(body, "shot_id");
    const std::optional<std::string> task_id = string_member(body, "task_id");
    auto target = route(operation, std::move(body));
    if (!target) co_return fail(std::move(target.error()));

    auto same = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!same) co_return fail(std::move(same.error()));
    auto answer = co_await ::tavik::server::creative_assets::creative_asset_api(
        *client, resolved->account, std::move(target->method), std::move(target->path), std::move(target->body));
    auto still = co_await tracking::require_same_active_project(session, resolved->project_id);
    if (!still) co_return fail(std::move(still.error()));
    const bool current = co_await client->account_bearer_is_current(resolved->account);
    if (!current) co_return fail("Authenticated account changed during request");
    if (!answer) {
        // No personal shots space yet is an answer of its own, not a failure.
        if (operation == Op::personal_shots_get && answer.error().is_status(404)) co_return nlohmann::json(nullptr);
        co_return fail(answer.error().to_string());
    }
    if (auto scoped = validate_response_scope(*answer, *project_id, shot_id); !scoped) {
        co_return fail(std::move(scoped.error()));
    }
    if (task_id) {
        const auto answered = string_member(*answer, "task_id");
        if (!answered || *answered != *task_id) co_return fail("Generation receipt does not match the requested task");
    }
    co_return std::move(*answer);
}

JsonAnswer creative_space_request(App app, Session session, Client client, std::string expected_project_id,
                                  CreativeSpaceOperation operation, nlohmann::json body) {
    co_return co_await creative_space_request_for(app, std::move(client), std::move(session),
                                                  std::move(expected_project_id), operation, std::move(body));
}

}  // namespace tavik::commands::creative_spaces
