#include "support/product_server/stand_in.hpp"

#include <cstdio>

#include "support/product_server/stand_in_state.hpp"
#include "support/product_server/agent_chat_stream_routes.hpp"

namespace tavik::test {

HttpReply json_reply(int status, const nlohmann::json& body) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

HttpReply with_set_cookie(HttpReply reply, std::string set_cookie_value) {
    reply.headers.emplace_back("Set-Cookie", std::move(set_cookie_value));
    return reply;
}

HttpReply delayed(HttpReply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

HttpReply error_reply(int status, std::string_view detail) {
    return json_reply(status, nlohmann::json{{"detail", detail}});
}

std::vector<std::string_view> path_segments(std::string_view path) {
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
    const auto want = path_segments(pattern);
    const auto have = path_segments(path);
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

std::string ProductServerStandIn::State::next_time() {
    const int now = ++clock;
    char text[48];
    std::snprintf(text, sizeof text, "2026-12-01T10:%02d:%02d.000000+00:00", (now / 60) % 60, now % 60);
    return text;
}

std::optional<std::string> ProductServerStandIn::State::account_of(const HttpRequest& request) const {
    const std::string header = request.header("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (header.rfind(kPrefix, 0) != 0) return std::nullopt;
    std::lock_guard lock(mutex);
    auto it = accounts.find(std::string_view(header).substr(kPrefix.size()));
    if (it == accounts.end()) return std::nullopt;
    return it->second;
}

nlohmann::json ProductServerStandIn::State::user_json(const std::string& user_id) const {
    if (auto it = users.find(user_id); it != users.end()) return it->second;
    return nlohmann::json{{"user_id", user_id},
                          {"email", user_id + "@example.test"},
                          {"name", "User " + user_id},
                          {"avatar_url", ""},
                          {"profession", "editor"},
                          {"profile_complete", true},
                          {"created_at", "2026-01-01T00:00:00+00:00"}};
}

StandInGrant ProductServerStandIn::State::issue(const std::string& user_id) {
    const std::string serial = std::to_string(++token_serial);
    StandInGrant grant{user_id, "access-" + user_id + "-" + serial, "refresh-" + user_id + "-" + serial,
                       grant_expires_in};
    accounts[grant.access_token] = user_id;
    refresh_tokens[grant.refresh_token] = user_id;
    grants.push_back(grant);
    return grant;
}

nlohmann::json ProductServerStandIn::State::grant_json(const StandInGrant& grant) const {
    return nlohmann::json{{"access_token", grant.access_token},
                          {"expires_in", grant.expires_in},
                          {"user", user_json(grant.user_id)},
                          {"refresh_token", grant.refresh_token},
                          {"refresh_expires_in", 30 * 24 * 3600}};
}

HttpReply ProductServerStandIn::State::grant_reply(const StandInGrant& grant) const {
    HttpReply reply = json_reply(200, grant_json(grant));
    if (refresh_cookie) {
        reply = with_set_cookie(std::move(reply), "refresh_token=" + grant.refresh_token + "; Path=/v0/auth; HttpOnly");
    }
    return reply;
}

void ProductServerStandIn::State::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex);
    patterns.push_back({std::move(method), std::move(path), std::move(handler)});
}

void ProductServerStandIn::State::observe(const HttpRequest& request) {
    std::function<void(const HttpRequest&)> hook;
    {
        std::lock_guard lock(mutex);
        log.push_back(request);
        hook = observer;
    }
    if (hook) hook(request);
}

std::string_view raw_path(const HttpRequest& request) {
    std::string_view target = request.target;
    return target.substr(0, target.find('?'));
}

// A route matches the decoded path or the path as sent, so that an id sent
// as one escaped segment ("a%2Fb") still meets a "{}" segment.
bool route_matches(std::string_view pattern, const HttpRequest& request) {
    return pattern_matches(pattern, request.path) ||
           (!request.target.empty() && pattern_matches(pattern, raw_path(request)));
}

std::optional<HttpReply> ProductServerStandIn::State::dispatch(const HttpRequest& request) {
    Handler handler;
    std::optional<Replacement> replacement;
    {
        std::lock_guard lock(mutex);
        // The route added last wins, so a test's route replaces ours.
        for (const auto& pattern : patterns) {
            if (pattern.method == request.method && route_matches(pattern.path, request)) {
                handler = pattern.handler;
            }
        }
        for (auto it = replacements.begin(); it != replacements.end(); ++it) {
            if (it->method == request.method && route_matches(it->path, request)) {
                replacement = std::move(*it);
                replacements.erase(it);
                break;
            }
        }
    }
    if (!handler && !replacement) return std::nullopt;
    observe(request);
    if (replacement) {
        if (replacement->serve && handler) (void)handler(request);
        return std::move(replacement->reply);
    }
    return handler(request);
}

ProductServerStandIn::ProductServerStandIn() : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->add_project_routes();
    state->add_auth_routes();
    state->add_service_routes();
    state->add_media_routes();
    state->add_agent_routes();
    state->add_generation_routes();
    state->add_team_workspace_collection_routes();
    add_agent_chat_stream_routes(*state);
    state->server.fallback([state](const HttpRequest& r) { return state->dispatch(r); });
}

ProductServerStandIn::~ProductServerStandIn() = default;

std::string ProductServerStandIn::base_url() const { return state_->server.url(""); }

std::string ProductServerStandIn::url(std::string_view path) const { return state_->server.url(path); }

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

nlohmann::json ProductServerStandIn::user_record(const std::string& user_id) const {
    std::lock_guard lock(state_->mutex);
    return state_->user_json(user_id);
}

void ProductServerStandIn::set_user_record(const std::string& user_id, nlohmann::json record) {
    std::lock_guard lock(state_->mutex);
    state_->users[user_id] = std::move(record);
}

StandInGrant ProductServerStandIn::issue_grant(const std::string& user_id) {
    std::lock_guard lock(state_->mutex);
    return state_->issue(user_id);
}

void ProductServerStandIn::add_refresh_token(std::string refresh_token, std::string user_id) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_tokens[std::move(refresh_token)] = std::move(user_id);
}

void ProductServerStandIn::revoke_refresh_token(std::string_view refresh_token) {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->refresh_tokens.find(refresh_token); it != state_->refresh_tokens.end()) {
        state_->refresh_tokens.erase(it);
    }
}

void ProductServerStandIn::set_grant_expires_in(long long seconds) {
    std::lock_guard lock(state_->mutex);
    state_->grant_expires_in = seconds;
}

void ProductServerStandIn::set_refresh_cookie(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_cookie = enabled;
}

void ProductServerStandIn::add_email_account(std::string email, std::string user_id) {
    std::lock_guard lock(state_->mutex);
    state_->email_accounts[std::move(email)] = std::move(user_id);
}

void ProductServerStandIn::set_otp_code(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->otp = std::move(code);
}

std::string ProductServerStandIn::otp_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->otp;
}

void ProductServerStandIn::set_browser_sign_in(std::string user_id, std::optional<std::string> auth_error) {
    std::lock_guard lock(state_->mutex);
    state_->browser_user = std::move(user_id);
    state_->browser_error = std::move(auth_error);
}

std::vector<StandInGrant> ProductServerStandIn::grants() const {
    std::lock_guard lock(state_->mutex);
    return state_->grants;
}

void ProductServerStandIn::set_preferences(nlohmann::json preferences) {
    std::lock_guard lock(state_->mutex);
    state_->preferences = std::move(preferences);
}

nlohmann::json ProductServerStandIn::preferences() const {
    std::lock_guard lock(state_->mutex);
    return state_->preferences;
}

void ProductServerStandIn::set_notifications(nlohmann::json inbox) {
    std::lock_guard lock(state_->mutex);
    state_->notifications = std::move(inbox);
}

std::vector<nlohmann::json> ProductServerStandIn::feedback() const {
    std::lock_guard lock(state_->mutex);
    return state_->feedback;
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

void ProductServerStandIn::script(std::string method, std::string pattern, std::vector<HttpReply> replies) {
    std::lock_guard lock(state_->mutex);
    for (auto& reply : replies) state_->replacements.push_back({method, pattern, std::move(reply), false});
}

void ProductServerStandIn::replace_next_reply(std::string method, std::string pattern, HttpReply reply, bool serve) {
    std::lock_guard lock(state_->mutex);
    state_->replacements.push_back({std::move(method), std::move(pattern), std::move(reply), serve});
}

std::size_t ProductServerStandIn::scripted_left() const {
    std::lock_guard lock(state_->mutex);
    return state_->replacements.size();
}

void ProductServerStandIn::add_route(std::string method, std::string path, Handler handler) {
    state_->route(std::move(method), std::move(path), std::move(handler));
}

void ProductServerStandIn::on_request(std::function<void(const HttpRequest&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

std::vector<std::string> ProductServerStandIn::requests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->log.size());
    for (const auto& request : state_->log) out.push_back(request.method + " " + request.path);
    return out;
}

std::vector<HttpRequest> ProductServerStandIn::recorded() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<HttpRequest> ProductServerStandIn::recorded(std::string_view method, std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<HttpRequest> out;
    for (const auto& request : state_->log) {
        if (request.method == method && request.path == path) out.push_back(request);
    }
    return out;
}

void ProductServerStandIn::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

}  // namespace tavik::test
