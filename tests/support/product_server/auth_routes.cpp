// The stand-in's sign-in routes: refresh, one-time code, the account,
// profile, logout and the browser sign-in address.

#include "support/product_server/stand_in_state.hpp"

#include <httplib.h>

namespace tavik::test {

namespace {

using State = ProductServerStandIn::State;

std::optional<std::string> cookie_named(const HttpRequest& request, std::string_view name) {
    for (const std::string& header : request.headers_named("Cookie")) {
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = header.find(';', start);
            if (end == std::string::npos) end = header.size();
            std::string_view pair = std::string_view(header).substr(start, end - start);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::string> bearer_of(const HttpRequest& request) {
    const std::string header = request.header("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (header.rfind(kPrefix, 0) != 0) return std::nullopt;
    return header.substr(kPrefix.size());
}

bool is_loopback_http(const std::string& url) {
    for (std::string_view prefix : {"http://localhost:", "http://127.0.0.1:"}) {
        if (url.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

HttpReply refresh(State& state, const HttpRequest& request) {
    std::lock_guard lock(state.mutex);
    // The bearer form first, then the cookie, as the client tries them.
    std::optional<std::string> used = bearer_of(request);
    bool by_cookie = false;
    if (!used) {
        used = cookie_named(request, "refresh_token");
        by_cookie = used.has_value();
    }
    if (!used) return error_reply(401, "no refresh token");
    auto it = state.refresh_tokens.find(*used);
    if (it == state.refresh_tokens.end()) return error_reply(401, "refresh token refused");
    const std::string user_id = it->second;
    state.refresh_tokens.erase(it);  // rotated
    const StandInGrant grant = state.issue(user_id);
    HttpReply reply = state.grant_reply(grant);
    if (by_cookie && !state.refresh_cookie) {
        reply = with_set_cookie(std::move(reply), "refresh_token=" + grant.refresh_token + "; Path=/v0/auth; HttpOnly");
    }
    return reply;
}

std::string account_for_email(State& state, const std::string& email) {
    if (auto it = state.email_accounts.find(email); it != state.email_accounts.end()) return it->second;
    return "user-" + email.substr(0, email.find('@'));
}

HttpReply otp_request(State&, const HttpRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
        return error_reply(422, "email required");
    }
    return json_reply(200, nlohmann::json{{"sent", true}});
}

HttpReply otp_verify(State& state, const HttpRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("code") ||
        !body["code"].is_string()) {
        return error_reply(422, "email and code required");
    }
    std::lock_guard lock(state.mutex);
    if (body["code"].get<std::string>() != state.otp) return error_reply(401, "invalid code");
    const std::string user_id = account_for_email(state, body["email"].get<std::string>());
    if (!state.users.contains(user_id)) {
        nlohmann::json user = state.user_json(user_id);
        user["email"] = body["email"];
        state.users[user_id] = user;
    }
    return state.grant_reply(state.issue(user_id));
}

HttpReply me(State& state, const HttpRequest& request) {
    auto user = state.account_of(request);
    if (!user) return error_reply(401, "not authenticated");
    std::lock_guard lock(state.mutex);
    return json_reply(200, state.user_json(*user));
}

HttpReply profile(State& state, const HttpRequest& request) {
    auto user = state.account_of(request);
    if (!user) return error_reply(401, "not authenticated");
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(422, "profile body must be an object");
    std::lock_guard lock(state.mutex);
    nlohmann::json record = state.user_json(*user);
    for (const char* key : {"name", "profession", "country_code", "region", "industry", "major", "goal", "team_size",
                            "age_range", "gender"}) {
        if (body.contains(key)) record[key] = body[key];
    }
    if (body.value("dismiss_enrichment", false)) record["enrichment_dismissed_until"] = "2027-01-01T00:00:00+00:00";
    state.users[*user] = record;
    return json_reply(200, record);
}

HttpReply profile_options(State&, const HttpRequest& request) {
    const std::string locale = request.query_param("locale").value_or("en");
    return json_reply(200, nlohmann::json{{"locale", locale},
                                          {"professions", nlohmann::json::array({"editor", "producer", "other"})},
                                          {"team_sizes", nlohmann::json::array({"1", "2-10", "11+"})}});
}

HttpReply logout(State&, const HttpRequest&) {
    return with_set_cookie(json_reply(200, nlohmann::json::object()),
                           "refresh_token=; Path=/v0/auth; Max-Age=0; HttpOnly");
}

HttpReply google(State& state, const HttpRequest& request) {
    const auto redirect = request.query_param("redirect");
    // The stand-in only ever sends tokens back to a loopback listener.
    if (!redirect || !is_loopback_http(*redirect)) return error_reply(400, "redirect must be a loopback address");
    std::lock_guard lock(state.mutex);
    if (state.browser_error) {
        const char* join = redirect->find('?') == std::string::npos ? "?" : "&";
        return HttpReply::redirect(*redirect + join + "auth_error=" +
                                   httplib::detail::encode_query_param(*state.browser_error));
    }
    const StandInGrant grant = state.issue(state.browser_user);
    return HttpReply::redirect(*redirect + "#access_token=" + httplib::detail::encode_query_param(grant.access_token) +
                               "&refresh_token=" + httplib::detail::encode_query_param(grant.refresh_token) +
                               "&expires_in=" + std::to_string(grant.expires_in));
}

}  // namespace

void ProductServerStandIn::State::add_auth_routes() {
    State* self = this;
    auto bind = [self](HttpReply (*serve)(State&, const HttpRequest&)) {
        return [self, serve](const HttpRequest& r) { return serve(*self, r); };
    };
    route("POST", "/v0/auth/refresh", bind(&refresh));
    route("POST", "/v0/auth/otp/request", bind(&otp_request));
    route("POST", "/v0/auth/otp/verify", bind(&otp_verify));
    route("GET", "/v0/auth/me", bind(&me));
    route("PATCH", "/v0/auth/profile", bind(&profile));
    route("GET", "/v0/auth/profile-options", bind(&profile_options));
    route("POST", "/v0/auth/logout", bind(&logout));
    route("GET", "/v0/auth/google", bind(&google));
}

}  // namespace tavik::test
