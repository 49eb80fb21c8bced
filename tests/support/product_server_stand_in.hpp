#pragma once
// The product server as the application's tests meet it: a loopback HTTP
// server (127.0.0.1 only) that knows accounts by their bearer tokens, keeps
// a small table of server projects, and serves
//   GET  /v0/auth/me            the account of the request's bearer
//   GET  /v0/projects/{id}      a project of that account, else 404
//   POST /v0/projects           creates a project; 409 for a taken or
//                               refused id
// and the team project routes (the caller's account owns what it claims):
//   POST   /v0/teams/{team}/projects/create          claims {"project_id",
//          "name"}: "pending", or the claim as it stands for the same team
//   DELETE /v0/teams/{team}/projects/{id}/pending    withdraws a pending claim
//   POST   /v0/teams/{team}/projects/{id}/bootstrap  {"canvas",
//          "project_state"}: "ready"; again with the same body "ready", with
//          another body 409
//   GET    /v0/collab/projects/{id}/bootstrap        the bootstrap record
//   GET    /v0/collab/projects/{id}/sync-binding     {"project_id",
//          "owner_team_id", "access"}: the project's `access`
// Every request without a known bearer gets 401. Tests add their own routes
// (the collaboration routes, for instance) with add_route.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace tavik::test {

struct StandInTeamProject {
    std::string project_id;
    std::string team_id;
    std::string name;
    std::string sync_state;  // "pending" or "ready"
    std::string project_state;  // compact JSON of the bootstrap, once there is one
    std::string canvas;
    // What GET /v0/collab/projects/{id}/sync-binding grants any known
    // account: "manage", "edit", "view" …
    std::string access = "manage";
};

struct StandInProject {
    std::string project_id;
    std::string name;
    std::string tavik_source;
    std::string owner_user_id;
    std::string created_at;
    std::string updated_at;
};

class ProductServerStandIn {
public:
    using Handler = LoopbackHttpServer::Handler;

    ProductServerStandIn();
    ~ProductServerStandIn();
    ProductServerStandIn(const ProductServerStandIn&) = delete;
    ProductServerStandIn& operator=(const ProductServerStandIn&) = delete;

    // "http://127.0.0.1:<port>": the base URL to configure the client with.
    std::string base_url() const;
    LoopbackHttpServer& http();

    // `token` is accepted as a bearer of the account `user_id`; GET
    // /v0/auth/me answers a full user record for it.
    void add_account(std::string token, std::string user_id);
    void remove_account(std::string_view token);
    // The account a request's "Authorization: Bearer …" names, if any.
    std::optional<std::string> account_of(const HttpRequest& request) const;

    // A project the server already holds, owned by `owner_user_id`.
    void put_project(std::string project_id, std::string owner_user_id, std::string name = "Existing");
    // POST /v0/projects with this id answers 409.
    void refuse_project_id(std::string project_id);
    std::optional<StandInProject> project(std::string_view project_id) const;
    std::size_t project_count() const;

    // A team project the server already holds.
    void put_team_project(StandInTeamProject project);
    std::optional<StandInTeamProject> team_project(std::string_view project_id) const;

    // The next request of `method` whose path matches `pattern` (as in
    // add_route) is served as usual, its effects included, when `serve` is
    // true; then `reply` goes out in place of the answer. Several wait in
    // turn.
    void replace_next_reply(std::string method, std::string pattern, HttpReply reply, bool serve = true);

    // Another route. `path` is exact, or holds "{}" segments, each matching
    // one path segment. A route added for a path the stand-in serves itself
    // takes its place.
    void add_route(std::string method, std::string path, Handler handler);

    // Called for every request before it is answered, on the server's
    // thread.
    void on_request(std::function<void(const HttpRequest&)> observer);
    // "METHOD /path" of every request, in arrival order.
    std::vector<std::string> requests() const;
    void clear_requests();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavik::test
