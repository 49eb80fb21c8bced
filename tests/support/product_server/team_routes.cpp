#include "support/product_server/team_routes.hpp"

#include <mutex>
#include <string>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

struct StandInTeams::State {
    mutable std::mutex mutex;
    nlohmann::json teams = nlohmann::json::array();
    int next = 1;
};

namespace {

HttpReply refused(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// The requested name, or none for a body that does not carry one.
std::optional<std::string> name_of(const HttpRequest& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) return std::nullopt;
    return body["name"].get<std::string>();
}

nlohmann::json shown(const nlohmann::json& team) { return {{"team_id", team["team_id"]}, {"name", team["name"]}}; }

}  // namespace

std::shared_ptr<StandInTeams> StandInTeams::install(ProductServerStandIn& server) {
    auto teams = std::make_shared<StandInTeams>();
    teams->state_ = std::make_shared<State>();
    auto state = teams->state_;
    ProductServerStandIn* host = &server;
    server.add_route("POST", "/v0/teams", [state, host](const HttpRequest& request) {
        const auto account = host->account_of(request);
        if (!account) return refused(401, "not signed in");
        const auto name = name_of(request);
        if (!name) return refused(422, "name is required");
        std::lock_guard lock(state->mutex);
        nlohmann::json team = {{"team_id", "team-" + std::to_string(state->next++)}, {"name", *name}, {"owner", *account}};
        state->teams.push_back(team);
        return json_reply(200, shown(team));
    });
    server.add_route("GET", "/v0/teams", [state, host](const HttpRequest& request) {
        const auto account = host->account_of(request);
        if (!account) return refused(401, "not signed in");
        std::lock_guard lock(state->mutex);
        nlohmann::json mine = nlohmann::json::array();
        for (const auto& team : state->teams) {
            if (team["owner"] == *account) mine.push_back(shown(team));
        }
        return json_reply(200, mine);
    });
    server.add_route("PATCH", "/v0/teams/{}", [state, host](const HttpRequest& request) {
        const auto account = host->account_of(request);
        if (!account) return refused(401, "not signed in");
        const auto name = name_of(request);
        if (!name) return refused(422, "name is required");
        const std::string id = request.path.substr(std::string_view("/v0/teams/").size());
        std::lock_guard lock(state->mutex);
        for (auto& team : state->teams) {
            if (team["team_id"] == id && team["owner"] == *account) {
                team["name"] = *name;
                return json_reply(200, shown(team));
            }
        }
        return refused(404, "no such team");
    });
    return teams;
}

nlohmann::json StandInTeams::teams() const {
    std::lock_guard lock(state_->mutex);
    return state_->teams;
}

}  // namespace tavik::test
