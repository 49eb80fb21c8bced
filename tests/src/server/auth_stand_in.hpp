#pragma once
// The product-server stand-in as the token tests drive it: scripted answers
// of POST /v0/auth/refresh and GET /v0/auth/me, and the headers every
// refresh request carried.

#include <chrono>
#include <string>
#include <vector>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

struct RecordedRefresh {
    std::string authorization;
    std::string cookie;
    std::string locale;
};

inline std::string user_json(const std::string& user_id) {
    return R"({"user_id":")" + user_id +
           R"(","email":"a@example.test","name":"A","avatar_url":"","profession":"editor",)"
           R"("profile_complete":true,"created_at":"2026-01-01T00:00:00Z"})";
}

// A grant in the locked path's form.
inline std::string grant_json(const std::string& access, long long expires_in, const std::string& user_id,
                              const std::string& refresh = {}) {
    std::string body = R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expires_in) +
                       R"(,"user":)" + user_json(user_id);
    if (!refresh.empty()) body += R"(,"refresh_token":")" + refresh + "\"";
    return body + "}";
}

class AuthStandIn {
public:
    std::string base_url() const { return server_.base_url(); }
    ProductServerStandIn& server() { return server_; }

    // The next refresh answers, one per request, each after `delay`.
    void script(std::vector<HttpReply> replies, std::chrono::milliseconds delay = {}) {
        for (auto& reply : replies) {
            reply.content_type = "application/json";
            if (delay.count() > 0) reply = delayed(std::move(reply), delay);
        }
        server_.script("POST", "/v0/auth/refresh", std::move(replies));
    }
    void script_me(HttpReply reply) { server_.script("GET", "/v0/auth/me", {std::move(reply)}); }
    void add_account(const std::string& token, const std::string& user_id) { server_.add_account(token, user_id); }

    std::vector<RecordedRefresh> refreshes() const {
        std::vector<RecordedRefresh> out;
        for (const auto& request : server_.recorded("POST", "/v0/auth/refresh")) {
            out.push_back({request.header("Authorization"), request.header("Cookie"), request.header("X-Tavik-Locale")});
        }
        return out;
    }
    std::size_t me_requests() const { return server_.recorded("GET", "/v0/auth/me").size(); }

    static HttpReply reply(int status, std::string body = {}) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }

private:
    ProductServerStandIn server_;
};

}  // namespace tavik::test
