// The team's AI Studio workspace collection of a team project:
//
//   GET /v0/collab/projects/{id}/workspaces   [] for a team project the
//                                             stand-in holds, 404 otherwise
//
// A test that needs entries in it replaces the route (add_route) or scripts
// its answers.

#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

void ProductServerStandIn::State::add_team_workspace_collection_routes() {
    route("GET", "/v0/collab/projects/{}/workspaces", [this](const HttpRequest& request) -> HttpReply {
        if (!account_of(request)) return json_reply(401, nlohmann::json{{"detail", "not authenticated"}});
        constexpr std::string_view kPrefix = "/v0/collab/projects/";
        const std::string_view rest = std::string_view(request.path).substr(kPrefix.size());
        const std::string project(rest.substr(0, rest.find('/')));
        std::lock_guard lock(mutex);
        if (!team_projects.contains(project)) return json_reply(404, nlohmann::json{{"detail", "no such project"}});
        return json_reply(200, nlohmann::json::array());
    });
}

}  // namespace tavik::test
