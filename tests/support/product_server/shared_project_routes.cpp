#include "support/product_server/shared_project_routes.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "support/product_server/stand_in.hpp"
#include "support/product_server/stand_in_state.hpp"

namespace tavik::test {

struct StandInSharedProjects::State {
    mutable std::mutex mutex;
    // project id -> [{team_id, envelope}]
    std::map<std::string, std::vector<std::pair<std::string, nlohmann::json>>> shares;
    std::map<std::string, nlohmann::json> access;
    // "team project" -> {user: level}
    std::map<std::string, std::map<std::string, std::string>> grants;
    std::map<std::string, nlohmann::json> reviews;
};

namespace {

std::string shared_key(std::string_view team, std::string_view project) {
    return std::string(team) + " " + std::string(project);
}

// The segments of the path as sent, each decoded on its own, so that an
// id holding "/" stays one segment.
std::vector<std::string> shared_route_segments(const HttpRequest& request) {
    std::vector<std::string> segments;
    for (std::string_view raw : path_segments(raw_path(request))) {
        std::string decoded;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                decoded.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(raw[i]);
            }
        }
        segments.push_back(std::move(decoded));
    }
    return segments;
}

nlohmann::json parsed_or_null(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

std::shared_ptr<StandInSharedProjects> StandInSharedProjects::install(ProductServerStandIn& server) {
    auto shared = std::make_shared<StandInSharedProjects>();
    shared->state_ = std::make_shared<State>();
    auto state = shared->state_;
    ProductServerStandIn* host = &server;
    const auto signed_in = [host](const HttpRequest& request) { return host->account_of(request).has_value(); };

    server.add_route("GET", "/v0/collab/projects/{}/bootstrap", [host, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const auto parts = path_segments(request.path);  // "", v0, collab, projects, {id}, bootstrap
        const auto project = host->team_project(parts[4]);
        if (!project) return error_reply(404, "project is not owned by a team of yours");
        return json_reply(200, nlohmann::json{{"project_id", project->project_id},
                                              {"project_kind", "owned"},
                                              {"sync_state", project->sync_state},
                                              {"owner_team_id", project->team_id},
                                              {"project_state", parsed_or_null(project->project_state)},
                                              {"canvas", parsed_or_null(project->canvas)}});
    });
    server.add_route("GET", "/v0/collab/projects/{}/teams", [host, state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const std::string id(path_segments(request.path)[4]);
        std::lock_guard lock(state->mutex);
        if (auto set = state->access.find(id); set != state->access.end()) return json_reply(200, set->second);
        nlohmann::json teams = nlohmann::json::array();
        if (const auto project = host->team_project(id)) {
            teams.push_back({{"team_id", project->team_id},
                             {"owner_team_id", project->team_id},
                             {"ownership_kind", "owned"},
                             {"project_kind", "owned"}});
        }
        if (auto it = state->shares.find(id); it != state->shares.end()) {
            for (const auto& [team, envelope] : it->second) {
                teams.push_back({{"team_id", team}, {"ownership_kind", "granted"}});
            }
        }
        if (teams.empty()) return error_reply(404, "project is not shared with you");
        return json_reply(200, nlohmann::json{{"teams", std::move(teams)}});
    });
    server.add_route("GET", "/v0/collab/projects/{}/canvas", [state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const std::string id(path_segments(request.path)[4]);
        std::lock_guard lock(state->mutex);
        auto it = state->shares.find(id);
        if (it == state->shares.end() || it->second.empty()) return error_reply(404, "project is not shared");
        return json_reply(200, nlohmann::json{{"envelope", it->second.front().second}});
    });
    server.add_route("GET", "/v0/teams/{}/projects/{}/grants", [state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const auto parts = shared_route_segments(request);
        nlohmann::json list = nlohmann::json::array();
        std::lock_guard lock(state->mutex);
        for (const auto& [user, level] : state->grants[shared_key(parts[3], parts[5])]) {
            list.push_back({{"user_id", user}, {"level", level}});
        }
        return json_reply(200, nlohmann::json{{"grants", std::move(list)}});
    });
    server.add_route("PUT", "/v0/teams/{}/projects/{}/grants/{}", [state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const auto parts = shared_route_segments(request);
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("level") || !body["level"].is_string()) {
            return error_reply(422, "level is required");
        }
        std::lock_guard lock(state->mutex);
        state->grants[shared_key(parts[3], parts[5])][parts[7]] = body["level"].get<std::string>();
        return json_reply(200, nlohmann::json{{"user_id", parts[7]}, {"level", body["level"]}});
    });
    server.add_route("DELETE", "/v0/teams/{}/projects/{}/grants/{}", [state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const auto parts = shared_route_segments(request);
        std::lock_guard lock(state->mutex);
        const bool removed = state->grants[shared_key(parts[3], parts[5])].erase(parts[7]) > 0;
        if (!removed) return error_reply(404, "no such grant");
        return json_reply(200, nlohmann::json{{"removed", true}});
    });
    server.add_route("GET", "/v0/teams/{}/projects/{}/reviews", [state, signed_in](const HttpRequest& request) {
        if (!signed_in(request)) return error_reply(401, "not authenticated");
        const auto parts = shared_route_segments(request);
        std::lock_guard lock(state->mutex);
        auto& list = state->reviews[shared_key(parts[3], parts[5])];
        if (list.is_null()) list = nlohmann::json::array();
        return json_reply(200, nlohmann::json{{"reviews", list}});
    });
    return shared;
}

void StandInSharedProjects::share(const std::string& project_id, const std::string& team_id, nlohmann::json envelope) {
    std::lock_guard lock(state_->mutex);
    state_->shares[project_id].emplace_back(team_id, std::move(envelope));
}

void StandInSharedProjects::set_access(const std::string& project_id, nlohmann::json answer) {
    std::lock_guard lock(state_->mutex);
    state_->access[project_id] = std::move(answer);
}

void StandInSharedProjects::add_review(const std::string& team_id, const std::string& project_id,
                                       nlohmann::json review) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->reviews[shared_key(team_id, project_id)];
    if (list.is_null()) list = nlohmann::json::array();
    list.push_back(std::move(review));
}

nlohmann::json StandInSharedProjects::grants(const std::string& team_id, const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    nlohmann::json list = nlohmann::json::array();
    auto it = state_->grants.find(shared_key(team_id, project_id));
    if (it != state_->grants.end()) {
        for (const auto& [user, level] : it->second) list.push_back({{"user_id", user}, {"level", level}});
    }
    return nlohmann::json{{"grants", std::move(list)}};
}

}  // namespace tavik::test
