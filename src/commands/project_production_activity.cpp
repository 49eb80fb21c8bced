#include "commands/project_production_activity.hpp"

#include <memory>
#include <utility>

#include "commands/project_production.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/project_production.hpp"
#include "state/project_sessions.hpp"
#include "tavik-production-contract/validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_activity {

namespace {

namespace production = project_production;
using production_contract::validation::safe_id;

bool activity_digits(std::string_view run) {
    if (run.empty()) return false;
    for (const char ch : run) {
        if (ch < '0' || ch > '9') return false;
    }
    return true;
}

// Two runs of ASCII digits joined by one ":"; the numbers' size is the server's.
bool activity_cursor_shape(std::string_view cursor) {
    const auto colon = cursor.find(':');
    if (colon == std::string_view::npos) return false;
    return activity_digits(cursor.substr(0, colon)) && activity_digits(cursor.substr(colon + 1));
}

std::string activity_entity_kind_name(ProductionActivityEntityKind kind) {
    auto written = json::to_value(kind);
    return written && written->is_string() ? written->get<std::string>() : std::string();
}

runtime::Task<Checked<ProductionActivityPage>> project_production_activity_list(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, ListProductionActivityRequest request) {
    if (auto valid = validate_request(request); !valid) co_return std::unexpected(std::move(valid.error()));
    auto guarding = production::production_guards(*app, session, request.expected_project_id);
    auto guarded = co_await std::move(guarding);
    if (!guarded) co_return std::unexpected(std::move(guarded.error()));

    auto call = server::project_production::list_activity(*client, request.expected_project_id, activity_query(request));
    auto answer = co_await std::move(call);
    if (!answer) co_return std::unexpected(answer.error().to_string());

    auto checking = production::production_same_context(session, guarded->identity, guarded->project_id);
    auto same = co_await std::move(checking);
    if (!same) co_return std::unexpected(std::move(same.error()));

    auto page = json::from_value<ProductionActivityPage>(*answer);
    if (!page) co_return std::unexpected("invalid Production Activity response: " + page.error().to_string());
    if (auto valid = page->validate(request.expected_project_id); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    if (auto filtered = validate_response_filters(*page, request); !filtered) {
        co_return std::unexpected(std::move(filtered.error()));
    }
    co_return std::move(*page);
}

}  // namespace

Checked<> validate_request(const ListProductionActivityRequest& request) {
    if (auto id = safe_id(request.expected_project_id, "expected Project ID"); !id) return id;
    if (request.cursor && !activity_cursor_shape(*request.cursor)) {
        return std::unexpected(std::string("Production Activity cursor is invalid"));
    }
    if (request.limit && (*request.limit < 1 || *request.limit > 200)) {
        return std::unexpected(std::string("Production Activity limit must be between 1 and 200"));
    }
    if (request.kind) {
        if (auto id = safe_id(*request.kind, "Activity operation kind"); !id) return id;
    }
    if (request.entity_kind.has_value() != request.entity_id.has_value()) {
        return std::unexpected(std::string("Activity entity kind and ID filters must be provided together"));
    }
    if (request.entity_id) {
        if (auto id = safe_id(*request.entity_id, "Activity entity ID"); !id) return id;
    }
    if (request.actor_user_id) {
        if (auto id = safe_id(*request.actor_user_id, "Activity actor user ID"); !id) return id;
    }
    return {};
}

std::string activity_query(const ListProductionActivityRequest& request) {
    std::string query;
    const auto part = [&query](std::string_view name, std::string_view value) {
        if (!query.empty()) query += '&';
        query += name;
        query += '=';
        query += value;
    };
    if (request.cursor) part("cursor", *request.cursor);
    if (request.limit) part("limit", std::to_string(*request.limit));
    if (request.kind) part("kind", *request.kind);
    if (request.entity_kind) part("entity_kind", activity_entity_kind_name(*request.entity_kind));
    if (request.entity_id) part("entity_id", *request.entity_id);
    if (request.actor_user_id) part("actor_user_id", *request.actor_user_id);
    return query;
}

Checked<> validate_response_filters(const ProductionActivityPage& page, const ListProductionActivityRequest& request) {
    for (const auto& item : page.items) {
        const bool matches = (!request.kind || item.kind == *request.kind) &&
                             (!request.entity_kind || item.entity_kind == *request.entity_kind) &&
                             (!request.entity_id || item.entity_id == *request.entity_id) &&
                             (!request.actor_user_id || item.actor_user_id == *request.actor_user_id);
        if (!matches) return std::unexpected(std::string("Production Activity response violated the requested filters"));
    }
    return {};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    return ipc::bind_command(dispatcher, "project_production_activity_list", &project_production_activity_list,
                             arg::app("app"), arg::session("state"), arg::state<server::TavikServerClient>("client"),
                             arg::json<ListProductionActivityRequest>("request"));
}

}  // namespace tavik::commands::project_production_activity

TAVIK_JSON_INSTANTIATE(tavik::commands::project_production_activity::ListProductionActivityRequest);
