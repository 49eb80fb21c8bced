#include "support/product_server/stand_in_state.hpp"

#include <cstdio>

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;

nlohmann::json project_json(const StandInProject& project) {
    return nlohmann::json{{"project_id", project.project_id}, {"name", project.name},
                          {"tavik_source", project.tavik_source}, {"metadata", nullptr},
                          {"created_at", project.created_at}, {"updated_at", project.updated_at}};
}

// The project and team project routes, on the state's tables.
struct ProjectRoutes {
    State& state;
    std::mutex& mutex = state.mutex;
    std::map<std::string, StandInProject, std::less<>>& projects = state.projects;
    std::set<std::string, std::less<>>& refused_ids = state.refused_ids;
    std::map<std::string, StandInTeamProject, std::less<>>& team_projects = state.team_projects;
    int& clock = state.clock;

    std::optional<std::string> account_of(const HttpRequest& request) const { return state.account_of(request); }
    std::string next_time() { return state.next_time(); }

    HttpReply get_project(const HttpRequest& request) {
        auto user = account_of(request);
        if (!user) return error_reply(401, "not authenticated");
        const std::string id(path_segments(request.path)[3]);
        std::lock_guard lock(mutex);
        auto it = projects.find(id);
        if (it == projects.end() || it->second.owner_user_id != *user) return error_reply(404, "project not found");
        return json_reply(200, project_json(it->second));
    }
    HttpReply create(const HttpRequest& request) {
        auto user = account_of(request);
        if (!user) return error_reply(401, "not authenticated");
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
            (body.contains("project_id") && !body["project_id"].is_string())) {
            return error_reply(422, "invalid project body");
        }
        std::lock_guard lock(mutex);
        StandInProject project;
        project.project_id = body.value("project_id", std::string("generated-") + std::to_string(clock + 1));
        project.name = body["name"].get<std::string>();
        project.tavik_source = body.value("tavik_source", std::string());
        project.owner_user_id = *user;
        if (refused_ids.contains(project.project_id) || projects.contains(project.project_id)) {
            return error_reply(409, "project id already in use");
        }
        project.created_at = next_time();
        project.updated_at = project.created_at;
        projects.emplace(project.project_id, project);
        return json_reply(200, project_json(project));
    }

    static nlohmann::json team_json(const StandInTeamProject& p) {
        return nlohmann::json{{"project_id", p.project_id}, {"name", p.name}, {"sync_state", p.sync_state},
                              {"owner_team_id", p.team_id}};
    }

    HttpReply team_create(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, teams, {team}, projects, create
        const std::string team(parts[3]);
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("project_id") || !body["project_id"].is_string() ||
            !body.contains("name") || !body["name"].is_string()) {
            return error_reply(422, "invalid team project body");
        }
        std::lock_guard lock(mutex);
        const std::string id = body["project_id"].get<std::string>();
        auto it = team_projects.find(id);
        if (it != team_projects.end()) {
            if (it->second.team_id != team) return error_reply(409, "project id already in use");
            return json_reply(200, team_json(it->second));
        }
        StandInTeamProject project{id, team, body["name"].get<std::string>(), "pending", "", ""};
        team_projects.emplace(id, project);
        return json_reply(200, team_json(project));
    }

    HttpReply team_withdraw(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, teams, {team}, projects, {id}, pending
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[5]);
        if (it == team_projects.end() || it->second.team_id != parts[3]) return error_reply(404, "no such claim");
        if (it->second.sync_state != "pending") return error_reply(409, "project is bootstrapped");
        team_projects.erase(it);
        return json_reply(200, nlohmann::json{{"project_id", std::string(parts[5])}, {"withdrawn", true}});
    }

    HttpReply team_bootstrap(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, teams, {team}, projects, {id}, bootstrap
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("canvas") || !body.contains("project_state")) {
            return error_reply(422, "invalid bootstrap body");
        }
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[5]);
        if (it == team_projects.end() || it->second.team_id != parts[3]) return error_reply(404, "no such project");
        StandInTeamProject& project = it->second;
        const std::string state = body["project_state"].dump();
        const std::string canvas = body["canvas"].dump();
        if (project.sync_state == "ready" && (project.project_state != state || project.canvas != canvas)) {
            return error_reply(409, "project already bootstrapped");
        }
        project.sync_state = "ready";
        project.project_state = state;
        project.canvas = canvas;
        return json_reply(200, team_json(project));
    }

    HttpReply team_bootstrap_record(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, collab, projects, {id}, bootstrap
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[4]);
        if (it == team_projects.end()) return error_reply(404, "no such project");
        nlohmann::json record = team_json(it->second);
        // Every project under the team routes is owned by its team.
        record["project_kind"] = "owned";
        record["project_state"] = it->second.project_state.empty() ? nlohmann::json()
                                                                   : nlohmann::json::parse(it->second.project_state);
        record["canvas"] = it->second.canvas.empty() ? nlohmann::json() : nlohmann::json::parse(it->second.canvas);
        return json_reply(200, record);
    }

    HttpReply team_sync_binding(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, collab, projects, {id}, sync-binding
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[4]);
        if (it == team_projects.end()) return error_reply(404, "no such project");
        return json_reply(200, nlohmann::json{{"project_id", it->second.project_id},
                                              {"owner_team_id", it->second.team_id},
                                              {"access", it->second.access}});
    }
};

}  // namespace

void ProductServerStandIn::State::add_project_routes() {
    auto routes = std::make_shared<ProjectRoutes>(ProjectRoutes{*this});
    route("GET", "/v0/projects/{}", [routes](const HttpRequest& r) { return routes->get_project(r); });
    route("POST", "/v0/projects", [routes](const HttpRequest& r) { return routes->create(r); });
    route("POST", "/v0/teams/{}/projects/create", [routes](const HttpRequest& r) { return routes->team_create(r); });
    route("DELETE", "/v0/teams/{}/projects/{}/pending",
          [routes](const HttpRequest& r) { return routes->team_withdraw(r); });
    route("POST", "/v0/teams/{}/projects/{}/bootstrap",
          [routes](const HttpRequest& r) { return routes->team_bootstrap(r); });
    route("GET", "/v0/collab/projects/{}/bootstrap",
          [routes](const HttpRequest& r) { return routes->team_bootstrap_record(r); });
    route("GET", "/v0/collab/projects/{}/sync-binding",
          [routes](const HttpRequest& r) { return routes->team_sync_binding(r); });
}

}  // namespace tavik::test
