// The team's AI Studio workspace collection of a team project:
//
//   GET /v0/collab/projects/{id}/workspaces   [] for a team project the
//                                             stand-in holds, 404 otherwise
//
// A test that needs entries in it replaces the route (add_route), scripts
// its answers, or installs StandInTeamWorkspaces (below), which keeps
// records, creations and commits.

#include "support/product_server/team_workspace_collection_routes.hpp"

#include <cstdio>
#include <map>
#include <variant>
#include <vector>

#include "support/product_server/stand_in_state.hpp"
#include "utils/uuid.hpp"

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

// ---- Kept team workspaces ---------------------------------------------------

struct StandInTeamWorkspaces::State {
    mutable std::mutex mutex;
    // project id → records, oldest first
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> records;
    // project id → create_id → workspace id
    std::map<std::string, std::map<std::string, std::string>, std::less<>> created;
    std::size_t next = 1;
    std::size_t commits = 0;
    std::size_t creations = 0;
    int clock = 0;
    bool ids_from_create_id = false;

    nlohmann::json* find(std::string_view project, std::string_view workspace) {
        const auto list = records.find(project);
        if (list == records.end()) return nullptr;
        for (auto& record : list->second) {
            if (record.value("workspace_id", std::string()) == workspace) return &record;
        }
        return nullptr;
    }
    std::string next_time() {
        const int now = ++clock;
        char text[48];
        std::snprintf(text, sizeof text, "2026-12-02T09:%02d:%02dZ", (now / 60) % 60, now % 60);
        return text;
    }
};

namespace {

HttpReply workspace_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// What every route checks before it reads or writes: a known bearer, a team
// project the stand-in holds and, for writes, more than view access.
// Answers the team project's owner team, or the refusal.
std::variant<std::string, HttpReply> team_workspace_rule(ProductServerStandIn& host, const HttpRequest& request,
                                                         std::string_view project_id, bool writes) {
    if (!host.account_of(request)) return workspace_refusal(401, "not authenticated");
    const auto project = host.team_project(project_id);
    if (!project) return workspace_refusal(404, "no such project");
    if (writes && project->access == "view") return workspace_refusal(403, "view-only access");
    return project->team_id;
}

// The path's segments: "", "v0", "collab", "projects", project id, "workspaces", workspace id …
std::vector<std::string> workspace_path(const HttpRequest& request) {
    std::vector<std::string> out;
    for (const auto segment : path_segments(request.path)) out.emplace_back(segment);
    return out;
}

}  // namespace

std::shared_ptr<StandInTeamWorkspaces> StandInTeamWorkspaces::install(ProductServerStandIn& server) {
    auto installed = std::make_shared<StandInTeamWorkspaces>();
    installed->state_ = std::make_shared<State>();
    auto state = installed->state_;
    ProductServerStandIn* host = &server;

    server.add_route("GET", "/v0/collab/projects/{}/workspaces", [state, host](const HttpRequest& request) {
        const auto path = workspace_path(request);
        auto rule = team_workspace_rule(*host, request, path.at(4), false);
        if (auto* refused = std::get_if<HttpReply>(&rule)) return *refused;
        std::lock_guard lock(state->mutex);
        const auto list = state->records.find(path.at(4));
        nlohmann::json out = nlohmann::json::array();
        if (list != state->records.end()) {
            for (const auto& record : list->second) out.push_back(record);
        }
        return json_reply(200, out);
    });

    server.add_route("GET", "/v0/collab/projects/{}/workspaces/{}", [state, host](const HttpRequest& request) {
        const auto path = workspace_path(request);
        auto rule = team_workspace_rule(*host, request, path.at(4), false);
        if (auto* refused = std::get_if<HttpReply>(&rule)) return *refused;
        std::lock_guard lock(state->mutex);
        const nlohmann::json* record = state->find(path.at(4), path.at(6));
        if (record == nullptr) return workspace_refusal(404, "no such workspace");
        return json_reply(200, *record);
    });

    server.add_route("POST", "/v0/collab/projects/{}/workspaces", [state, host](const HttpRequest& request) {
        const auto path = workspace_path(request);
        auto rule = team_workspace_rule(*host, request, path.at(4), true);
        if (auto* refused = std::get_if<HttpReply>(&rule)) return *refused;
        const std::string team = std::get<std::string>(rule);
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("create_id") || !body["create_id"].is_string() ||
            !body.contains("title") || !body["title"].is_string()) {
            return workspace_refusal(422, "create_id and title are required");
        }
        const std::string project = path.at(4);
        const std::string create_id = body["create_id"].get<std::string>();
        std::lock_guard lock(state->mutex);
        auto& made = state->created[project];
        if (const auto earlier = made.find(create_id); earlier != made.end()) {
            if (const nlohmann::json* record = state->find(project, earlier->second)) return json_reply(200, *record);
        }
        // As the product server names it, when asked: the id a device derives
        // for a creation it made while offline.
        const std::string workspace_id =
            state->ids_from_create_id
                ? utils::Uuid::v5(utils::kUuidNamespaceUrl, "tavik:workspace-create:workspace:" + create_id).to_string()
                : "team-ws-" + std::to_string(state->next);
        const std::string stamp = state->next_time();
        nlohmann::json page = {{"pageId", "p1"},
                               {"workspaceId", workspace_id},
                               {"title", "Page 1"},
                               {"orderKey", "a0"},
                               {"graph", {{"nodes", nlohmann::json::array()}, {"edges", nlohmann::json::array()}}},
                               {"view", {{"x", 0}, {"y", 0}, {"zoom", 1}}}};
        nlohmann::json record = {
            {"workspace_id", workspace_id},
            {"project_id", project},
            {"document_id", "team-doc-" + std::to_string(state->next)},
            {"history_available_from_revision", 0},
            {"authority", "team-remote"},
            {"owner_team_id", team},
            {"title", body["title"]},
            {"linked_shot_ids", nlohmann::json::array()},
            {"scope", body.value("scope", nlohmann::json(nullptr))},
            {"participant_user_ids", body.value("participant_user_ids", nlohmann::json::array())},
            {"revision", 0},
            {"document",
             {{"version", 4}, {"workspaceId", workspace_id}, {"activePageId", "p1"}, {"pages", {page}}}},
            {"page_id_mapping", {{"p1", "p1"}}},
            {"remote_file_refs", nlohmann::json::array()},
            {"created_at", stamp},
            {"updated_at", stamp}};
        ++state->next;
        ++state->creations;
        made[create_id] = workspace_id;
        state->records[project].push_back(record);
        return json_reply(200, record);
    });

    server.add_route("POST", "/v0/collab/projects/{}/workspaces/{}/commits", [state, host](const HttpRequest& request) {
        const auto path = workspace_path(request);
        auto rule = team_workspace_rule(*host, request, path.at(4), true);
        if (auto* refused = std::get_if<HttpReply>(&rule)) return *refused;
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("expected_revision") ||
            !body["expected_revision"].is_number_unsigned() || !body.contains("document")) {
            return workspace_refusal(422, "expected_revision and document are required");
        }
        std::lock_guard lock(state->mutex);
        nlohmann::json* record = state->find(path.at(4), path.at(6));
        if (record == nullptr) return workspace_refusal(404, "no such workspace");
        const auto current = (*record)["revision"].get<std::uint64_t>();
        if (body["expected_revision"].get<std::uint64_t>() != current) {
            return json_reply(409, {{"detail",
                                     {{"code", "workspace_revision_conflict"},
                                      {"message", "the workspace moved on"},
                                      {"current_revision", current}}}});
        }
        (*record)["revision"] = current + 1;
        (*record)["document"] = body["document"];
        if (body.contains("title") && body["title"].is_string()) (*record)["title"] = body["title"];
        (*record)["updated_at"] = state->next_time();
        ++state->commits;
        return json_reply(200, *record);
    });
    return installed;
}

void StandInTeamWorkspaces::put(std::string project_id, nlohmann::json record) {
    std::lock_guard lock(state_->mutex);
    state_->records[std::move(project_id)].push_back(std::move(record));
}

std::optional<nlohmann::json> StandInTeamWorkspaces::workspace(std::string_view project_id,
                                                               std::string_view workspace_id) const {
    std::lock_guard lock(state_->mutex);
    const nlohmann::json* record = state_->find(project_id, workspace_id);
    if (record == nullptr) return std::nullopt;
    return *record;
}

nlohmann::json StandInTeamWorkspaces::collection(std::string_view project_id) const {
    std::lock_guard lock(state_->mutex);
    nlohmann::json out = nlohmann::json::array();
    if (const auto list = state_->records.find(project_id); list != state_->records.end()) {
        for (const auto& record : list->second) out.push_back(record);
    }
    return out;
}

void StandInTeamWorkspaces::name_creations_by_create_id() {
    std::lock_guard lock(state_->mutex);
    state_->ids_from_create_id = true;
}

std::size_t StandInTeamWorkspaces::commits_taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->commits;
}

std::size_t StandInTeamWorkspaces::creations_taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->creations;
}

}  // namespace tavik::test
