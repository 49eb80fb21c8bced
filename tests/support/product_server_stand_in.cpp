#include "support/product_server_stand_in.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace tavik::test {

namespace {

constexpr std::string_view kProjectsPrefix = "/v0/projects/";

HttpReply json_reply(int status, const nlohmann::json& body) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

HttpReply error_reply(int status, std::string_view detail) {
    return json_reply(status, nlohmann::json{{"detail", detail}});
}

nlohmann::json project_json(const StandInProject& project) {
    return nlohmann::json{{"project_id", project.project_id}, {"name", project.name},
                          {"tavik_source", project.tavik_source}, {"metadata", nullptr},
                          {"created_at", project.created_at}, {"updated_at", project.updated_at}};
}

nlohmann::json user_json(const std::string& user_id) {
    return nlohmann::json{{"user_id", user_id},
                          {"email", user_id + "@example.test"},
                          {"name", "User " + user_id},
                          {"avatar_url", ""},
                          {"profession", "editor"},
                          {"profile_complete", true},
                          {"created_at", "2026-01-01T00:00:00+00:00"}};
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::size_t stop = end == std::string_view::npos ? path.size() : end;
        out.push_back(path.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool pattern_matches(std::string_view pattern, std::string_view path) {
    const auto want = segments(pattern);
    const auto have = segments(path);
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}") {
            if (have[i].empty()) return false;
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

struct ProductServerStandIn::State {
    mutable std::mutex mutex;
    std::map<std::string, std::string, std::less<>> accounts;  // token → user id
    std::map<std::string, StandInProject, std::less<>> projects;
    std::set<std::string, std::less<>> refused_ids;
    struct Pattern {
        std::string method;
        std::string path;
        Handler handler;
    };
    struct Replacement {
        std::string method;
        std::string path;
        HttpReply reply;
        bool serve = true;
    };
    std::vector<Pattern> patterns;
    std::vector<Replacement> replacements;
    std::map<std::string, StandInTeamProject, std::less<>> team_projects;
    std::function<void(const HttpRequest&)> observer;
    std::vector<std::string> requests;
    int clock = 0;  // seconds after the stand-in's epoch, one per write
    // Last, so that it stops serving before the tables above go away.
    LoopbackHttpServer server;

    std::string next_time() {
        const int now = ++clock;
        char text[48];
        std::snprintf(text, sizeof text, "2026-12-01T10:%02d:%02d.000000+00:00", (now / 60) % 60, now % 60);
        return text;
    }

    std::optional<std::string> account_of(const HttpRequest& request) const {
        const std::string header = request.header("Authorization");
        constexpr std::string_view kPrefix = "Bearer ";
        if (header.rfind(kPrefix, 0) != 0) return std::nullopt;
        std::lock_guard lock(mutex);
        auto it = accounts.find(std::string_view(header).substr(kPrefix.size()));
        if (it == accounts.end()) return std::nullopt;
        return it->second;
    }

    void observe(const HttpRequest& request) {
        std::function<void(const HttpRequest&)> hook;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request.method + " " + request.path);
            hook = observer;
        }
        if (hook) hook(request);
    }

    HttpReply me(const HttpRequest& request) {
        observe(request);
        auto user = account_of(request);
        if (!user) return error_reply(401, "not authenticated");
        return json_reply(200, user_json(*user));
    }

    std::optional<HttpReply> get(const HttpRequest& request) {
        Handler pattern_handler;
        std::optional<Replacement> replacement;
        {
            std::lock_guard lock(mutex);
            for (const auto& pattern : patterns) {
                if (pattern.method == request.method && pattern_matches(pattern.path, request.path)) {
                    pattern_handler = pattern.handler;
                }
            }
            for (auto it = replacements.begin(); it != replacements.end(); ++it) {
                if (it->method == request.method && pattern_matches(it->path, request.path)) {
                    replacement = std::move(*it);
                    replacements.erase(it);
                    break;
                }
            }
        }
        if (pattern_handler && (!replacement || replacement->serve)) {
            observe(request);
            HttpReply reply = pattern_handler(request);
            if (replacement) return std::move(replacement->reply);
            return reply;
        }
        if (replacement) {
            observe(request);
            return std::move(replacement->reply);
        }
        if (request.method != "GET" || request.path.rfind(kProjectsPrefix, 0) != 0) return std::nullopt;
        const std::string id = request.path.substr(kProjectsPrefix.size());
        if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
        observe(request);
        auto user = account_of(request);
        if (!user) return error_reply(401, "not authenticated");
        std::lock_guard lock(mutex);
        auto it = projects.find(id);
        if (it == projects.end() || it->second.owner_user_id != *user) return error_reply(404, "project not found");
        return json_reply(200, project_json(it->second));
    }

    HttpReply create(const HttpRequest& request) {
        observe(request);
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
        const auto parts = segments(request.path);  // "", v0, teams, {team}, projects, create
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
        const auto parts = segments(request.path);  // "", v0, teams, {team}, projects, {id}, pending
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[5]);
        if (it == team_projects.end() || it->second.team_id != parts[3]) return error_reply(404, "no such claim");
        if (it->second.sync_state != "pending") return error_reply(409, "project is bootstrapped");
        team_projects.erase(it);
        return json_reply(200, nlohmann::json{{"project_id", std::string(parts[5])}, {"withdrawn", true}});
    }

    HttpReply team_bootstrap(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = segments(request.path);  // "", v0, teams, {team}, projects, {id}, bootstrap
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
        const auto parts = segments(request.path);  // "", v0, collab, projects, {id}, bootstrap
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[4]);
        if (it == team_projects.end()) return error_reply(404, "no such project");
        nlohmann::json record = team_json(it->second);
        record["project_state"] = it->second.project_state.empty() ? nlohmann::json()
                                                                   : nlohmann::json::parse(it->second.project_state);
        record["canvas"] = it->second.canvas.empty() ? nlohmann::json() : nlohmann::json::parse(it->second.canvas);
        return json_reply(200, record);
    }

    HttpReply team_sync_binding(const HttpRequest& request) {
        if (!account_of(request)) return error_reply(401, "not authenticated");
        const auto parts = segments(request.path);  // "", v0, collab, projects, {id}, sync-binding
        std::lock_guard lock(mutex);
        auto it = team_projects.find(parts[4]);
        if (it == team_projects.end()) return error_reply(404, "no such project");
        return json_reply(200, nlohmann::json{{"project_id", it->second.project_id},
                                              {"owner_team_id", it->second.team_id},
                                              {"access", it->second.access}});
    }
};

ProductServerStandIn::ProductServerStandIn() : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->server.route("GET", "/v0/auth/me", [state](const HttpRequest& r) { return state->me(r); });
    state->server.route("POST", "/v0/projects", [state](const HttpRequest& r) { return state->create(r); });
    state->server.fallback([state](const HttpRequest& r) { return state->get(r); });
    state->patterns.push_back({"POST", "/v0/teams/{}/projects/create",
                               [state](const HttpRequest& r) { return state->team_create(r); }});
    state->patterns.push_back({"DELETE", "/v0/teams/{}/projects/{}/pending",
                               [state](const HttpRequest& r) { return state->team_withdraw(r); }});
    state->patterns.push_back({"POST", "/v0/teams/{}/projects/{}/bootstrap",
                               [state](const HttpRequest& r) { return state->team_bootstrap(r); }});
    state->patterns.push_back({"GET", "/v0/collab/projects/{}/bootstrap",
                               [state](const HttpRequest& r) { return state->team_bootstrap_record(r); }});
    state->patterns.push_back({"GET", "/v0/collab/projects/{}/sync-binding",
                               [state](const HttpRequest& r) { return state->team_sync_binding(r); }});
}

ProductServerStandIn::~ProductServerStandIn() = default;

std::string ProductServerStandIn::base_url() const { return state_->server.url(""); }

LoopbackHttpServer& ProductServerStandIn::http() { return state_->server; }

void ProductServerStandIn::add_account(std::string token, std::string user_id) {
    std::lock_guard lock(state_->mutex);
    state_->accounts[std::move(token)] = std::move(user_id);
}

void ProductServerStandIn::remove_account(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->accounts.find(token); it != state_->accounts.end()) state_->accounts.erase(it);
}

std::optional<std::string> ProductServerStandIn::account_of(const HttpRequest& request) const {
    return state_->account_of(request);
}

void ProductServerStandIn::put_project(std::string project_id, std::string owner_user_id, std::string name) {
    std::lock_guard lock(state_->mutex);
    StandInProject project{project_id, std::move(name), "", std::move(owner_user_id), "", ""};
    project.created_at = state_->next_time();
    project.updated_at = project.created_at;
    state_->projects[std::move(project_id)] = std::move(project);
}

void ProductServerStandIn::refuse_project_id(std::string project_id) {
    std::lock_guard lock(state_->mutex);
    state_->refused_ids.insert(std::move(project_id));
}

std::optional<StandInProject> ProductServerStandIn::project(std::string_view project_id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->projects.find(project_id);
    if (it == state_->projects.end()) return std::nullopt;
    return it->second;
}

std::size_t ProductServerStandIn::project_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->projects.size();
}

void ProductServerStandIn::add_route(std::string method, std::string path, Handler handler) {
    State* state = state_.get();
    if (path.find("{}") != std::string::npos) {
        std::lock_guard lock(state->mutex);
        state->patterns.push_back({std::move(method), std::move(path), std::move(handler)});
        return;
    }
    auto observed = [state, handler = std::move(handler)](const HttpRequest& r) {
        state->observe(r);
        return handler(r);
    };
    state->server.route(std::move(method), std::move(path), std::move(observed));
}

void ProductServerStandIn::put_team_project(StandInTeamProject project) {
    std::lock_guard lock(state_->mutex);
    std::string id = project.project_id;
    state_->team_projects[std::move(id)] = std::move(project);
}

std::optional<StandInTeamProject> ProductServerStandIn::team_project(std::string_view project_id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->team_projects.find(project_id);
    if (it == state_->team_projects.end()) return std::nullopt;
    return it->second;
}

void ProductServerStandIn::replace_next_reply(std::string method, std::string pattern, HttpReply reply, bool serve) {
    std::lock_guard lock(state_->mutex);
    state_->replacements.push_back({std::move(method), std::move(pattern), std::move(reply), serve});
}

void ProductServerStandIn::on_request(std::function<void(const HttpRequest&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

std::vector<std::string> ProductServerStandIn::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void ProductServerStandIn::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace tavik::test
