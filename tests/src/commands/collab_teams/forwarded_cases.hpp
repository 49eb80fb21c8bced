#pragma once
// Commands that forward one team call: a stand-in that answers every route
// it does not serve itself with the request it saw, and a table runner
// that checks each command's method, exact target and body.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::testing {

struct ForwardedCase {
    const char* command;
    nlohmann::json args;
    std::string method;
    std::string target;  // as sent: escapes undecoded, query included
    nlohmann::json body;  // null: no body
};

class ForwardingFixture : public ServerCommandFixture {
protected:
    // Every route answers {"seen": "<METHOD> <target>"} but GET /v0/auth/me,
    // which a capture of the account asks and which answers the bearer's
    // account as the stand-in does.
    void echo_unserved_routes() {
        stand_in_.http().fallback([this](const test::HttpRequest& request) -> std::optional<test::HttpReply> {
            if (request.path == "/v0/auth/me") {
                const auto account = stand_in_.account_of(request);
                if (!account) return test::json_reply(401, {{"detail", "not signed in"}});
                return test::json_reply(200, stand_in_.user_record(*account));
            }
            {
                std::lock_guard lock(seen_mutex_);
                seen_.push_back(request);
            }
            return test::json_reply(200, {{"seen", request.method + " " + request.target}});
        });
    }

    void expect_forwarded(const std::vector<ForwardedCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
            const std::string seen = c.method + " " + c.target;
            EXPECT_EQ(call(c.command, c.args), answered({{"seen", seen}}));
            std::lock_guard lock(seen_mutex_);
            ASSERT_FALSE(seen_.empty());
            const auto& last = seen_.back();
            EXPECT_EQ(last.header("Authorization"), "Bearer tok-a");
            if (c.body.is_null()) {
                EXPECT_EQ(last.body, "");
            } else {
                EXPECT_EQ(nlohmann::json::parse(last.body, nullptr, false), c.body) << last.body;
            }
        }
    }

    std::size_t seen_count() {
        std::lock_guard lock(seen_mutex_);
        return seen_.size();
    }

private:
    std::mutex seen_mutex_;
    std::vector<test::HttpRequest> seen_;
};

}  // namespace tavik::commands::testing
