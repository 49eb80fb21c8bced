#pragma once
// The product server as the application's tests meet it: a loopback HTTP
// server (127.0.0.1 only, a port the kernel picks — never 8000, which the
// settings migration rewrites) that knows accounts by their bearer tokens
// and serves the routes the client relies on:
//
//   POST  /v0/auth/refresh         refresh token as bearer, or the cookie
//                                  "refresh_token": a new grant (rotated
//                                  refresh token, the cookie set again);
//                                  401 for an unknown token or cookie
//   POST  /v0/auth/otp/request     {"email"}: 200; the code is otp_code()
//   POST  /v0/auth/otp/verify      {"email","code"}: 200 with a grant for
//                                  that address's account, else 401
//   GET   /v0/auth/me              the account of the request's bearer
//   PATCH /v0/auth/profile         merges the known profile keys: the user
//   GET   /v0/auth/profile-options query "locale": a small options object
//   POST  /v0/auth/logout          200; the refresh cookie is expired
//   GET   /v0/auth/google          query "redirect", "locale": 302 to the
//                                  redirect address with the tokens in the
//                                  fragment, or "?auth_error=…"
//   POST  /v0/files/upload         multipart part "file": {"url","s3_key"}
//   GET   /v0/onboarding/sample    404 (tests script a bundle)
//   POST  /v0/prompt/overlay-split a result without overlays
//   GET   /v0/notifications        the inbox set with set_notifications
//   POST  /v0/notifications/read, /v0/notifications/read-all
//   GET   /v0/preferences, PUT /v0/preferences (merges the entries)
//   GET   /v0/onboarding/progress, GET/POST /v0/consents
//   POST  /v0/naming/node, POST /v0/feedback (acknowledges "incident_id")
//   GET   /v0/app/notices, GET /v0/app/release-notes (no bearer)
//   GET   /v0/projects/{id}, POST /v0/projects, the team project routes
//   GET   /v0/collab/projects/{id}/media    the index set with put_media;
//                                  empty for a project the server holds
//                                  (projects, team projects, synced
//                                  documents), 404 for one it does not know
//   POST  …/media/rekey, …/media/trash, …/media/restore; DELETE …/media
//                                  ?rel_path=: edit that index (404 for an
//                                  unknown path); GET …/media/trash
//   GET   /media-files/{n}         bytes of serve_media_file, no bearer
//   POST  /v0/agent/local-runtime/turn, record, hold (404: no hold), tool,
//         frames; /v0/agent/chat/tool_result, prepare-input, record-input;
//   POST  /v0/agent/history/{session}/media  a multipart chat still:
//         201 {"media_id": "chat-media-<n>"}
//   GET   /v0/agent/subscription-runtime/configuration
//   POST  /v0/agent/subscription-runtime/catalog  one model per listed slug
//   POST  /v0/agent/subscription-runtime/turn  a tool-less turn on the body's
//         "model", its route in the catalogue's form
//   GET   /v0/generation-models/{kind}  {"kind", "models": []}; GET
//         /v0/tasks/{id} 404 (tests script the tasks they need)
//
// A "{}" segment also matches an id sent escaped as one segment ("a%2Fb").
//
// Every route that needs an account answers 401 without a known bearer.
// Per test, a script replaces the next answers of a route (statuses,
// delays, bodies, Set-Cookie headers, redirects to a second stand-in), and
// every request is recorded whole (method, path, query, headers, body,
// form parts).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// A token grant the stand-in issued.
struct StandInGrant {
    std::string user_id;
    std::string access_token;
    std::string refresh_token;
    long long expires_in = 3600;
};

// Answers for scripts.
HttpReply json_reply(int status, const nlohmann::json& body);
// `reply` with one more "Set-Cookie" header.
HttpReply with_set_cookie(HttpReply reply, std::string set_cookie_value);
// `reply` sent after `delay`.
HttpReply delayed(HttpReply reply, std::chrono::milliseconds delay);

class ProductServerStandIn {
public:
    using Handler = LoopbackHttpServer::Handler;

    ProductServerStandIn();
    ~ProductServerStandIn();
    ProductServerStandIn(const ProductServerStandIn&) = delete;
    ProductServerStandIn& operator=(const ProductServerStandIn&) = delete;

    // "http://127.0.0.1:<port>": the base URL to configure the client with.
    std::string base_url() const;
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path) const;
    LoopbackHttpServer& http();

    // ---- Accounts and tokens --------------------------------------------
    // `token` is accepted as a bearer of the account `user_id`; GET
    // /v0/auth/me answers a full user record for it.
    void add_account(std::string token, std::string user_id);
    void remove_account(std::string_view token);
    // The account a request's "Authorization: Bearer …" names, if any.
    std::optional<std::string> account_of(const HttpRequest& request) const;
    // The user record GET /v0/auth/me answers for `user_id`.
    nlohmann::json user_record(const std::string& user_id) const;
    void set_user_record(const std::string& user_id, nlohmann::json record);
    // A fresh access and refresh token for `user_id`, both accepted from
    // now on, as the sign-in routes hand them out.
    StandInGrant issue_grant(const std::string& user_id);
    // Refresh tokens POST /v0/auth/refresh accepts (as bearer or cookie).
    void add_refresh_token(std::string refresh_token, std::string user_id);
    void revoke_refresh_token(std::string_view refresh_token);
    // The lifetime (seconds) of the grants issued from now on.
    void set_grant_expires_in(long long seconds);
    // Whether the sign-in and refresh answers also set the refresh cookie
    // ("refresh_token=…; Path=/v0/auth; HttpOnly"); off by default.
    void set_refresh_cookie(bool enabled);
    // The account the address signs in to (by default "user-" + the part
    // before "@"), and the one-time code it must give (default "123456").
    void add_email_account(std::string email, std::string user_id);
    void set_otp_code(std::string code);
    std::string otp_code() const;
    // The browser sign-in: the account it signs in to, or, when
    // `auth_error` is set, the error it sends back instead.
    void set_browser_sign_in(std::string user_id, std::optional<std::string> auth_error = std::nullopt);
    // The grants handed out so far, oldest first.
    std::vector<StandInGrant> grants() const;

    // ---- Server-side records of the application services ----------------
    void set_preferences(nlohmann::json preferences);
    nlohmann::json preferences() const;
    // The inbox GET /v0/notifications answers (a NotificationInbox object).
    void set_notifications(nlohmann::json inbox);
    // Feedback bodies POSTed so far, oldest first.
    std::vector<nlohmann::json> feedback() const;

    // ---- Projects ---------------------------------------------------------
    // A project the server already holds, owned by `owner_user_id`.
    void put_project(std::string project_id, std::string owner_user_id, std::string name = "Existing");
    // POST /v0/projects with this id answers 409.
    void refuse_project_id(std::string project_id);
    std::optional<StandInProject> project(std::string_view project_id) const;
    std::size_t project_count() const;

    // A team project the server already holds.
    void put_team_project(StandInTeamProject project);
    std::optional<StandInTeamProject> team_project(std::string_view project_id) const;

    // ---- Collaboration media ---------------------------------------------
    // The media index of `project_id`: entries as the server sends them
    // (rel_path, size, content_hash, download_url, …), in order.
    void put_media(std::string project_id, std::vector<nlohmann::json> entries);
    // An empty index for `project_id` unless it has one: the server holds the
    // project from then on (its first synced document opens it).
    void open_media_index(std::string project_id);
    // The index and the server trash as they stand ({"media": […]} each);
    // null for a project without an index.
    nlohmann::json media(std::string_view project_id) const;
    nlohmann::json media_trash(std::string_view project_id) const;
    // Serves `bytes` without a bearer; answers its download URL.
    std::string serve_media_file(std::string bytes);

    // ---- Scripts and routes -----------------------------------------------
    // The next requests of `method` whose path matches `pattern` (as in
    // add_route) get these replies, one each, in order, instead of the
    // route's own answer (which is not run). After the last one the route
    // answers as usual again.
    void script(std::string method, std::string pattern, std::vector<HttpReply> replies);
    // The next request of `method` whose path matches `pattern` is served
    // as usual, its effects included, when `serve` is true; then `reply`
    // goes out in place of the answer. Several wait in turn (with the
    // script's replies).
    void replace_next_reply(std::string method, std::string pattern, HttpReply reply, bool serve = true);
    // Replies still waiting in scripts.
    std::size_t scripted_left() const;

    // Another route. `path` is exact, or holds "{}" segments, each matching
    // one path segment. A route added for a path the stand-in serves itself
    // takes its place.
    void add_route(std::string method, std::string path, Handler handler);

    // ---- Recording ----------------------------------------------------------
    // Called for every request before it is answered, on the server's
    // thread.
    void on_request(std::function<void(const HttpRequest&)> observer);
    // "METHOD /path" of every request, in arrival order.
    std::vector<std::string> requests() const;
    // Every request whole, in arrival order.
    std::vector<HttpRequest> recorded() const;
    // The recorded requests of `method` to exactly `path`.
    std::vector<HttpRequest> recorded(std::string_view method, std::string_view path) const;
    void clear_requests();

    // The tables and dispatcher, for the stand-in's own route files.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavik::test
