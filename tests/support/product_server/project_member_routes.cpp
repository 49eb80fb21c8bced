#include "support/product_server/project_member_routes.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

struct StandInProjectMembers::State {
    struct Project {
        std::string team_id;
        nlohmann::json members = nlohmann::json::array();
    };
    mutable std::mutex mutex;
    std::map<std::string, Project> projects;
};

namespace {

HttpReply member_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// The project and, after "/members/", the user of a members path.
struct MemberPath {
    std::string project;
    std::optional<std::string> user;
};

MemberPath member_path_of(const HttpRequest& request) {
    constexpr std::string_view prefix = "/v0/collab/projects/";
    std::string_view rest = std::string_view(request.path).substr(prefix.size());
    const auto slash = rest.find('/');
    MemberPath out{std::string(rest.substr(0, slash)), std::nullopt};
    constexpr std::string_view members = "/members/";
    if (slash != std::string_view::npos && rest.substr(slash).starts_with(members)) {
        out.user = std::string(rest.substr(slash + members.size()));
    }
    return out;
}

}  // namespace

std::shared_ptr<StandInProjectMembers> StandInProjectMembers::install(ProductServerStandIn& server) {
    auto routes = std::make_shared<StandInProjectMembers>();
    routes->state_ = std::make_shared<State>();
    auto state = routes->state_;
    ProductServerStandIn* host = &server;
    server.add_route("GET", "/v0/collab/projects/{}/members", [state, host](const HttpRequest& request) {
        if (!host->account_of(request)) return member_refusal(401, "not signed in");
        const auto where = member_path_of(request);
        std::lock_guard lock(state->mutex);
        const auto found = state->projects.find(where.project);
        if (found == state->projects.end()) return member_refusal(404, "no such project");
        return json_reply(200, {{"project_id", where.project},
                                {"team_id", found->second.team_id},
                                {"members", found->second.members}});
    });
    server.add_route("PUT", "/v0/collab/projects/{}/members/{}", [state, host](const HttpRequest& request) {
        const auto account = host->account_of(request);
        if (!account) return member_refusal(401, "not signed in");
        const auto where = member_path_of(request);
        std::lock_guard lock(state->mutex);
        const auto found = state->projects.find(where.project);
        if (found == state->projects.end()) return member_refusal(404, "no such project");
        auto& members = found->second.members;
        for (const auto& member : members) {
            if (member["user_id"] == *where.user) {
                return json_reply(200, {{"project_id", where.project}, {"team_id", found->second.team_id},
                                        {"member", member}});
            }
        }
        auto record = member_record(*where.user, *account);
        members.push_back(record);
        return json_reply(200, {{"project_id", where.project}, {"team_id", found->second.team_id}, {"member", record}});
    });
    server.add_route("DELETE", "/v0/collab/projects/{}/members/{}", [state, host](const HttpRequest& request) {
        if (!host->account_of(request)) return member_refusal(401, "not signed in");
        const auto where = member_path_of(request);
        std::lock_guard lock(state->mutex);
        const auto found = state->projects.find(where.project);
        if (found == state->projects.end()) return member_refusal(404, "no such project");
        auto& members = found->second.members;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if ((*it)["user_id"] == *where.user) {
                members.erase(it);
                return HttpReply{204, "", "application/json"};
            }
        }
        return member_refusal(404, "not a member");
    });
    return routes;
}

void StandInProjectMembers::add_project(const std::string& project_id, const std::string& team_id) {
    std::lock_guard lock(state_->mutex);
    state_->projects[project_id].team_id = team_id;
}

nlohmann::json StandInProjectMembers::member_record(const std::string& user_id, const std::string& added_by) {
    nlohmann::json record = nlohmann::json::object();
    record["user_id"] = user_id;
    record["name"] = "Member " + user_id;
    record["email"] = nullptr;
    record["avatar_url"] = nullptr;
    record["team_role"] = "member";
    record["project_access"] = "view";
    record["joined_at"] = "2024-05-01T10:00:00Z";
    record["added_by_user_id"] = added_by;
    for (const char* metric : {"assigned_shot_count", "completed_shot_count", "progress_percent", "schedule_risk",
                               "active_session", "recent_activity_at", "token_usage"}) {
        record[metric] = nullptr;
    }
    return record;
}

void StandInProjectMembers::put_member(const std::string& project_id, nlohmann::json record) {
    std::lock_guard lock(state_->mutex);
    auto& members = state_->projects[project_id].members;
    for (auto& member : members) {
        if (member["user_id"] == record["user_id"]) {
            member = std::move(record);
            return;
        }
    }
    members.push_back(std::move(record));
}

nlohmann::json StandInProjectMembers::members(const std::string& project_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->projects.find(project_id);
    return found == state_->projects.end() ? nlohmann::json::array() : found->second.members;
}

}  // namespace tavik::test
