#pragma once
// One page of a team project's production activity log, newest first and
// optionally filtered, read online only: the request is checked, the guards
// run, one GET asks the server, and the answer must pass the contract's
// page check and show only entries that match the filters asked for.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.hpp"
#include "tavik-production-contract/models/activity.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_production_activity {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_contract::ProductionActivityEntityKind;
using production_contract::ProductionActivityPage;

struct ListProductionActivityRequest {
    std::string expected_project_id;
    std::optional<std::string> cursor;
    std::optional<std::uint16_t> limit;
    std::optional<std::string> kind;
    std::optional<ProductionActivityEntityKind> entity_kind;
    std::optional<std::string> entity_id;
    std::optional<std::string> actor_user_id;
};

Checked<> validate_request(const ListProductionActivityRequest& request);
// "cursor=…&limit=…&kind=…&entity_kind=…&entity_id=…&actor_user_id=…", each
// part only when given; values are safe stable IDs once validated, so they
// go in as they are.
std::string activity_query(const ListProductionActivityRequest& request);
Checked<> validate_response_filters(const ProductionActivityPage& page, const ListProductionActivityRequest& request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_production_activity

template <>
struct tavik::json::Codec<tavik::commands::project_production_activity::ListProductionActivityRequest>
    : tavik::json::Record<tavik::commands::project_production_activity::ListProductionActivityRequest,
                          "ListProductionActivityRequest", tavik::json::strict> {
    using R = tavik::commands::project_production_activity::ListProductionActivityRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"cursor">(&R::cursor).skip_if_absent(),
        field<"limit">(&R::limit).skip_if_absent(),
        field<"kind">(&R::kind).skip_if_absent(),
        field<"entityKind">(&R::entity_kind).skip_if_absent(),
        field<"entityId">(&R::entity_id).skip_if_absent(),
        field<"actorUserId">(&R::actor_user_id).skip_if_absent(),
    };
};

// Compiled once, in project_production_activity.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_production_activity::ListProductionActivityRequest);
