#pragma once
// The stand-in's tables and its one request dispatcher, shared by the files
// that serve its routes. Handlers run on the server's threads; every table
// is guarded by `mutex`, which a handler holds only while it reads or
// changes one.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

HttpReply error_reply(int status, std::string_view detail);
std::vector<std::string_view> path_segments(std::string_view path);
bool pattern_matches(std::string_view pattern, std::string_view path);
// The request's path as sent (escapes kept), without the query.
std::string_view raw_path(const HttpRequest& request);

struct ProductServerStandIn::State {
    mutable std::mutex mutex;
    std::map<std::string, std::string, std::less<>> accounts;        // access token → user id
    std::map<std::string, std::string, std::less<>> refresh_tokens;  // refresh token → user id
    std::map<std::string, nlohmann::json, std::less<>> users;        // user id → record
    std::map<std::string, std::string, std::less<>> email_accounts;  // e-mail → user id
    std::vector<StandInGrant> grants;
    long long grant_expires_in = 3600;
    bool refresh_cookie = false;
    std::string otp = "123456";
    std::string browser_user = "user-browser";
    std::optional<std::string> browser_error;
    std::size_t token_serial = 0;

    nlohmann::json preferences = nlohmann::json::object();
    nlohmann::json notifications =
        nlohmann::json{{"items", nlohmann::json::array()}, {"unread_count", 0}, {"next_cursor", nullptr}};
    std::vector<nlohmann::json> feedback;

    std::map<std::string, StandInProject, std::less<>> projects;
    std::set<std::string, std::less<>> refused_ids;
    std::map<std::string, StandInTeamProject, std::less<>> team_projects;
    int clock = 0;  // seconds after the stand-in's epoch, one per write

    struct MediaIndex {
        std::vector<nlohmann::json> live;
        std::vector<nlohmann::json> trash;
    };
    std::map<std::string, MediaIndex, std::less<>> media;  // project id → index
    std::vector<std::string> media_files;                  // bytes by number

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
    std::function<void(const HttpRequest&)> observer;
    std::vector<HttpRequest> log;
    int chat_media_uploads = 0;  // POST /v0/agent/history/{session}/media

    // Last, so that it stops serving before the tables above go away.
    LoopbackHttpServer server;

    std::string next_time();
    std::optional<std::string> account_of(const HttpRequest& request) const;
    nlohmann::json user_json(const std::string& user_id) const;  // callers hold `mutex`
    StandInGrant issue(const std::string& user_id);              // callers hold `mutex`
    nlohmann::json grant_json(const StandInGrant& grant) const;  // callers hold `mutex`
    HttpReply grant_reply(const StandInGrant& grant) const;      // callers hold `mutex`

    void route(std::string method, std::string path, Handler handler);
    void observe(const HttpRequest& request);
    std::optional<HttpReply> dispatch(const HttpRequest& request);

    void add_auth_routes();
    void add_service_routes();
    void add_project_routes();
    void add_media_routes();
    void add_agent_routes();
    void add_generation_routes();
    void add_team_workspace_collection_routes();
};

}  // namespace tavik::test
