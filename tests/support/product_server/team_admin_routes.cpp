#include "support/product_server/team_admin_routes.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

struct StandInTeamAdmin::State {
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> teams;
    int next_role = 1;
    int next_invite = 1;
};

namespace {

HttpReply admin_refusal(int status, std::string_view detail) { return json_reply(status, {{"detail", detail}}); }

// The decoded segments after "/v0/teams/".
std::vector<std::string> admin_segments(const HttpRequest& request) {
    std::vector<std::string> out;
    std::string_view rest = std::string_view(request.path).substr(std::string_view("/v0/teams/").size());
    while (true) {
        const auto slash = rest.find('/');
        out.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

using AdminHandler = std::function<HttpReply(nlohmann::json& team, const std::string& caller,
                                             const std::vector<std::string>& segments, const HttpRequest& request)>;

// The rules every route shares, then `handler` on the caller's team.
ProductServerStandIn::Handler admin_route(std::shared_ptr<StandInTeamAdmin::State> state, ProductServerStandIn* host, AdminHandler handler) {
    return [state, host, handler](const HttpRequest& request) {
        const auto account = host->account_of(request);
        if (!account) return admin_refusal(401, "not signed in");
        const auto segments = admin_segments(request);
        std::lock_guard lock(state->mutex);
        const auto found = state->teams.find(segments[0]);
        if (found == state->teams.end()) return admin_refusal(404, "no such team");
        bool member = false;
        for (const auto& m : found->second["members"]) member = member || m["user_id"] == *account;
        if (!member) return admin_refusal(403, "not a member of this team");
        return handler(found->second, *account, segments, request);
    };
}

HttpReply no_content() { return HttpReply{204, "", "application/json"}; }

}  // namespace

std::shared_ptr<StandInTeamAdmin> StandInTeamAdmin::install(ProductServerStandIn& server) {
    auto admin = std::make_shared<StandInTeamAdmin>();
    admin->state_ = std::make_shared<State>();
    auto state = admin->state_;
    ProductServerStandIn* host = &server;
    using Segments = std::vector<std::string>;
    server.add_route("GET", "/v0/teams/{}/members",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments&,
                                                 const HttpRequest&) { return json_reply(200, team["members"]); }));
    server.add_route("DELETE", "/v0/teams/{}/members/{}",
                     admin_route(state, host, [](nlohmann::json& team, const std::string& caller,
                                                 const Segments& segments, const HttpRequest&) {
                         const std::string user = segments[2] == "me" ? caller : segments[2];
                         auto& members = team["members"];
                         for (auto it = members.begin(); it != members.end(); ++it) {
                             if ((*it)["user_id"] == user) {
                                 members.erase(it);
                                 return no_content();
                             }
                         }
                         return admin_refusal(404, "not a member");
                     }));
    server.add_route("GET", "/v0/teams/{}/roles",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments&,
                                                 const HttpRequest&) { return json_reply(200, team["roles"]); }));
    server.add_route("POST", "/v0/teams/{}/roles",
                     admin_route(state, host, [state](nlohmann::json& team, const std::string&, const Segments&,
                                                      const HttpRequest& request) {
                         auto body = nlohmann::json::parse(request.body, nullptr, false);
                         if (!body.is_object()) return admin_refusal(422, "a role is an object");
                         body["role_id"] = "role-" + std::to_string(state->next_role++);
                         team["roles"].push_back(body);
                         return json_reply(200, body);
                     }));
    server.add_route("PATCH", "/v0/teams/{}/roles/{}",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments& segments,
                                                 const HttpRequest& request) {
                         const auto body = nlohmann::json::parse(request.body, nullptr, false);
                         if (!body.is_object()) return admin_refusal(422, "a role is an object");
                         for (auto& role : team["roles"]) {
                             if (role["role_id"] != segments[2]) continue;
                             for (const auto& [key, value] : body.items()) {
                                 if (key != "role_id") role[key] = value;
                             }
                             return json_reply(200, role);
                         }
                         return admin_refusal(404, "no such role");
                     }));
    server.add_route("DELETE", "/v0/teams/{}/roles/{}",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments& segments,
                                                 const HttpRequest&) {
                         auto& roles = team["roles"];
                         for (auto it = roles.begin(); it != roles.end(); ++it) {
                             if ((*it)["role_id"] == segments[2]) {
                                 roles.erase(it);
                                 return no_content();
                             }
                         }
                         return admin_refusal(404, "no such role");
                     }));
    server.add_route("GET", "/v0/teams/{}/invites",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments&,
                                                 const HttpRequest&) { return json_reply(200, team["invites"]); }));
    server.add_route("POST", "/v0/teams/{}/invites",
                     admin_route(state, host, [state](nlohmann::json& team, const std::string& caller, const Segments&,
                                                      const HttpRequest& request) {
                         const auto body = nlohmann::json::parse(request.body, nullptr, false);
                         if (!body.is_object() || !body.contains("email") || !body["email"].is_string() ||
                             !body.contains("role") || !body["role"].is_string()) {
                             return admin_refusal(422, "an invite is {\"label\", \"email\", \"role\"}");
                         }
                         const std::string id = "invite-" + std::to_string(state->next_invite++);
                         nlohmann::json invite = {{"invite_id", id},
                                                  {"label", body.value("label", "")},
                                                  {"email", body["email"]},
                                                  {"role", body["role"]},
                                                  {"code", "CODE-" + id},
                                                  {"invited_by", caller}};
                         team["invites"].push_back(invite);
                         return json_reply(200, invite);
                     }));
    server.add_route("DELETE", "/v0/teams/{}/invites/{}",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments& segments,
                                                 const HttpRequest&) {
                         auto& invites = team["invites"];
                         for (auto it = invites.begin(); it != invites.end(); ++it) {
                             if ((*it)["invite_id"] == segments[2]) {
                                 invites.erase(it);
                                 return no_content();
                             }
                         }
                         return admin_refusal(404, "no such invite");
                     }));
    server.add_route("GET", "/v0/teams/{}/farm/pipelines",
                     admin_route(state, host, [](nlohmann::json& team, const std::string&, const Segments&,
                                                 const HttpRequest&) { return json_reply(200, team["pipelines"]); }));
    const auto mark = [](bool set) {
        return [set](nlohmann::json& team, const std::string&, const Segments& segments, const HttpRequest& request) {
            std::optional<nlohmann::json> image;
            if (set) {
                const auto body = nlohmann::json::parse(request.body, nullptr, false);
                if (!body.is_object() || body.size() != 1 || !body.contains("image") || !body["image"].is_string()) {
                    return admin_refusal(422, "a mark is {\"image\"}");
                }
                image = body["image"];
            }
            for (auto& pipeline : team["pipelines"]) {
                if (pipeline["slug"] != segments[3]) continue;
                pipeline["mark"] = image ? *image : nlohmann::json();
                return set ? json_reply(200, pipeline) : no_content();
            }
            return admin_refusal(404, "no such pipeline");
        };
    };
    server.add_route("PUT", "/v0/teams/{}/farm/pipelines/{}/mark", admin_route(state, host, mark(true)));
    server.add_route("DELETE", "/v0/teams/{}/farm/pipelines/{}/mark", admin_route(state, host, mark(false)));
    return admin;
}

void StandInTeamAdmin::add_team(const std::string& team_id, const std::vector<std::string>& accounts,
                                const std::vector<std::string>& slugs) {
    nlohmann::json team = {{"members", nlohmann::json::array()},
                           {"roles", nlohmann::json::array()},
                           {"invites", nlohmann::json::array()},
                           {"pipelines", nlohmann::json::array()}};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        team["members"].push_back({{"user_id", accounts[i]}, {"role", i == 0 ? "owner" : "member"}});
    }
    for (const auto& slug : slugs) team["pipelines"].push_back({{"slug", slug}, {"mark", nullptr}});
    std::lock_guard lock(state_->mutex);
    state_->teams[team_id] = std::move(team);
}

nlohmann::json StandInTeamAdmin::team(const std::string& team_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->teams.find(team_id);
    return found == state_->teams.end() ? nlohmann::json() : found->second;
}

}  // namespace tavik::test
