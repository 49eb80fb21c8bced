#pragma once
// The product server's auth routes as the token tests need them: POST
// /v0/auth/refresh answers from a script (one reply per request, the last
// one repeated), GET /v0/auth/me names the account of known bearers, and
// every refresh request is recorded with the headers that matter here.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.hpp"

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
    AuthStandIn() {
        server_.route("POST", "/v0/auth/refresh", [this](const HttpRequest& request) {
            HttpReply reply;
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard lock(mutex_);
                refreshes_.push_back({request.header("Authorization"), request.header("Cookie"),
                                      request.header("X-Tavik-Locale")});
                if (!script_.empty()) {
                    reply = script_.front();
                    if (script_.size() > 1) script_.pop_front();
                } else {
                    reply.status = 401;
                }
                delay = delay_;
            }
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            reply.content_type = "application/json";
            return reply;
        });
        server_.route("GET", "/v0/auth/me", [this](const HttpRequest& request) {
            std::lock_guard lock(mutex_);
            ++me_requests_;
            HttpReply reply;
            reply.content_type = "application/json";
            const std::string auth = request.header("Authorization");
            auto account = accounts_.find(auth.starts_with("Bearer ") ? auth.substr(7) : std::string());
            if (me_override_) return *me_override_;
            if (account == accounts_.end()) {
                reply.status = 401;
                return reply;
            }
            reply.body = user_json(account->second);
            return reply;
        });
    }

    std::string base_url() const { return server_.url(""); }
    LoopbackHttpServer& http() { return server_; }

    // Replies for the next refresh requests, in order; the last one repeats.
    void script(std::vector<HttpReply> replies) {
        std::lock_guard lock(mutex_);
        script_.assign(replies.begin(), replies.end());
    }
    void delay_refresh(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    void add_account(const std::string& token, const std::string& user_id) {
        std::lock_guard lock(mutex_);
        accounts_[token] = user_id;
    }
    void override_me(HttpReply reply) {
        std::lock_guard lock(mutex_);
        me_override_ = std::move(reply);
    }

    std::vector<RecordedRefresh> refreshes() const {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }
    std::size_t me_requests() const {
        std::lock_guard lock(mutex_);
        return me_requests_;
    }

    static HttpReply reply(int status, std::string body = {}) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }

private:
    LoopbackHttpServer server_;
    mutable std::mutex mutex_;
    std::deque<HttpReply> script_;
    std::chrono::milliseconds delay_{0};
    std::map<std::string, std::string> accounts_;
    std::optional<HttpReply> me_override_;
    std::vector<RecordedRefresh> refreshes_;
    std::size_t me_requests_ = 0;
};

}  // namespace tavik::test
