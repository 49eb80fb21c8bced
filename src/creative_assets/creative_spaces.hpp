#pragma once
// The creative spaces of a project on the product server (its personal
// shots space; per shot its results, their usage, the shot library's
// thumbnails and the results' generation receipts), reached through one
// command that carries twelve operations. Each operation maps onto one
// route under /v0/creative-assets/spaces; every id that goes into a path
// or query is checked first, and an answer must echo the project and shot
// (and task) that were asked for, so an answer for another scope never
// reaches the page.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "creative_assets/creative_assets.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::creative_spaces {

using creative_assets::App;
using creative_assets::Client;
using creative_assets::JsonAnswer;
using creative_assets::Session;

enum class CreativeSpaceOperation {
    personal_shots_get,
    personal_shots_bootstrap,
    personal_shots_put,
    shot_results_list,
    shot_results_usage,
    shot_results_import,
    shot_results_select,
    shot_results_delete,
    shot_library_thumbnails,
    shot_generations_list,
    shot_generations_get,
    shot_generations_retry,
};

struct SpaceRoute {
    std::string path;  // after /v0/creative-assets; begins with "/spaces/"
    std::string method;
    std::optional<nlohmann::json> body;  // the body routes only
};

// The string under `key`: "{key} is required" when it is none,
// "{key} must be a safe stable ID" when it breaks the id rule. Pure.
std::expected<std::string, std::string> required_id(const nlohmann::json& value, std::string_view key);

// The answer names `project_id` and, when given, `shot_id`. Pure.
std::expected<void, std::string> validate_response_scope(const nlohmann::json& answer, std::string_view project_id,
                                                         const std::optional<std::string>& shot_id);

// The route of an operation over its (normalised) body. Pure.
std::expected<SpaceRoute, std::string> route(CreativeSpaceOperation operation, nlohmann::json body);

// The operation for the window's project, also called by the agent's board
// tools.
JsonAnswer creative_space_request_for(App app, Client client, Session session, std::string expected_project_id,
                                      CreativeSpaceOperation operation, nlohmann::json body);

JsonAnswer creative_space_request(App app, Session session, Client client, std::string expected_project_id,
                                  CreativeSpaceOperation operation, nlohmann::json body);

}  // namespace tavik::commands::creative_spaces

template <>
struct tavik::json::Codec<tavik::commands::creative_spaces::CreativeSpaceOperation>
    : tavik::json::Enum<tavik::commands::creative_spaces::CreativeSpaceOperation, "CreativeSpaceOperation"> {
    using O = tavik::commands::creative_spaces::CreativeSpaceOperation;
    static constexpr auto variants = names<O>({
        {O::personal_shots_get, "personal_shots_get"},
        {O::personal_shots_bootstrap, "personal_shots_bootstrap"},
        {O::personal_shots_put, "personal_shots_put"},
        {O::shot_results_list, "shot_results_list"},
        {O::shot_results_usage, "shot_results_usage"},
        {O::shot_results_import, "shot_results_import"},
        {O::shot_results_select, "shot_results_select"},
        {O::shot_results_delete, "shot_results_delete"},
        {O::shot_library_thumbnails, "shot_library_thumbnails"},
        {O::shot_generations_list, "shot_generations_list"},
        {O::shot_generations_get, "shot_generations_get"},
        {O::shot_generations_retry, "shot_generations_retry"},
    });
};
