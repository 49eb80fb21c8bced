// The connector runtime against a scripted MCP stand-in and token endpoint
// on 127.0.0.1: when tokens are refreshed, how 401 and 404 are retried,
// which sessions and tool lists are reused, and the status it reports.
#include "mcp_connector/sessions.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/store.hpp"
#include "utils/form_urlencoded.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

template <class T>
T run_sessions_task(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

HttpReply session_json_answer(const json& body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

std::int64_t session_unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the stand-in MCP server does with a tools/call or tools/list: its
// attempt number (1, 2, …) and the bearer it came with.
using SessionScript = std::function<HttpReply(const HttpRequest&, const json& message, int attempt)>;

class ConnectorSessions : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectorSettings settings;
        settings.endpoints[3] = mcp_.url("/mcp");  // kling
        set_connector_settings(settings);
        forget(ConnectorId::kling);
        mcp_.route("POST", "/mcp", [this](const HttpRequest& request) {
            const json message = json::parse(request.body);
            std::scoped_lock guard(lock_);
            bearers_.push_back(request.header("authorization"));
            if (!message.contains("id")) return HttpReply{.status = 202, .body = ""};
            if (message["method"] == "initialize") {
                ++initializes_;
                if (init_status_ != 200) return session_json_answer(json::object(), init_status_);
                HttpReply reply = answer(message, {{"protocolVersion", "2025-06-18"}});
                reply.headers = {{"mcp-session-id", "s-" + std::to_string(initializes_)}};
                return reply;
            }
            ++attempts_;
            return script_(request, message, attempts_);
        });
        token_.route("POST", "/token", [this](const HttpRequest& request) {
            std::scoped_lock guard(lock_);
            token_forms_.push_back(request.body);
            return session_json_answer({{"access_token", "fresh-" + std::to_string(token_forms_.size())},
                                {"expires_in", 3600},
                                {"refresh_token", "r-" + std::to_string(token_forms_.size())}});
        });
    }
    void TearDown() override {
        forget(ConnectorId::kling);
        set_connector_settings(std::nullopt);
    }

    static HttpReply answer(const json& message, json result) {
        return session_json_answer({{"id", message.at("id")}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
    }
    static HttpReply tool_text(const json& message, std::string text) {
        return answer(message, {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}});
    }

    std::string sign_in(std::string token, std::optional<std::string> refresh, std::optional<std::int64_t> expires,
                        std::string account = "a@example.com") {
        IdentifiedAccount identified;
        identified.credential = {.client_id = "cid",
                                 .token_endpoint = token_.url("/token"),
                                 .resource = mcp_.url("/mcp"),
                                 .access_token = std::move(token),
                                 .refresh_token = std::move(refresh),
                                 .expires_at = expires,
                                 .account = std::move(account)};
        auto key = run_sessions_task(store::sign_in(ConnectorId::kling, identified, std::nullopt));
        EXPECT_TRUE(key) << key.error();
        return key.value_or("");
    }

    std::expected<ToolReply, std::string> call(std::string name = "kling_echo") {
        return run_sessions_task(call_full(std::move(name), json::object()));
    }

    test::ScratchDir scratch_{"connector-sessions"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.path().string()};
    LoopbackHttpServer mcp_;
    LoopbackHttpServer token_;
    std::mutex lock_;
    SessionScript script_ = [](const HttpRequest&, const json& message, int) { return tool_text(message, "ok"); };
    int init_status_ = 200;
    int initializes_ = 0;
    int attempts_ = 0;
    std::vector<std::string> bearers_;
    std::vector<std::string> token_forms_;
};

TEST_F(ConnectorSessions, TokenDueWithinAMinuteIsRefreshedOnceForTwoConcurrentCalls) {
    sign_in("old", "r-0", session_unix_now() + 30);
    script_ = [](const HttpRequest& request, const json& message, int) {
        return request.header("authorization") == "Bearer fresh-1" ? tool_text(message, "ok")
                                                                   : session_json_answer(json::object(), 401);
    };
    auto first = asio::co_spawn(runtime::async_pool(), call_full("kling_echo", json::object()), asio::use_future);
    auto second = asio::co_spawn(runtime::async_pool(), call_full("kling_echo", json::object()), asio::use_future);
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(token_forms_.size(), 1u);
    EXPECT_EQ(token_forms_[0], "grant_type=refresh_token&refresh_token=r-0&client_id=cid&resource=" +
                                   utils::form_urlencode({{"", mcp_.url("/mcp")}}).substr(1));
    const auto stored = run_sessions_task(store::load(ConnectorId::kling));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, "fresh-1");
    EXPECT_EQ(stored->refresh_token, "r-1");
    EXPECT_GT(stored->expires_at.value_or(0), session_unix_now() + 3000);
}

TEST_F(ConnectorSessions, TokenNinetySecondsFromExpiryOrWithoutExpiryIsUsedAsItIs) {
    sign_in("old", "r-0", session_unix_now() + 90);
    ASSERT_TRUE(call());
    EXPECT_TRUE(token_forms_.empty());
    forget(ConnectorId::kling);
    sign_in("older", "r-0", std::nullopt);
    ASSERT_TRUE(call());
    EXPECT_TRUE(token_forms_.empty());
    EXPECT_EQ(bearers_.back(), "Bearer older");
}

TEST_F(ConnectorSessions, UnauthorizedThenEndedSessionCostsThreeAttemptsAndOneRefresh) {
    sign_in("old", "r-0", std::nullopt);
    script_ = [](const HttpRequest&, const json& message, int attempt) {
        if (attempt == 1) return session_json_answer(json::object(), 401);
        if (attempt == 2) return session_json_answer(json::object(), 404);
        return tool_text(message, "third time");
    };
    const auto reply = call();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "third time");
    EXPECT_EQ(attempts_, 3);
    // The ended session is no reason to renew the token just renewed.
    EXPECT_EQ(token_forms_.size(), 1u);
    EXPECT_EQ(initializes_, 3);
    EXPECT_EQ(bearers_.back(), "Bearer fresh-1");
}

TEST_F(ConnectorSessions, ARefusedTokenIsRenewedOnceForEveryCallThatMetIt) {
    sign_in("old", "r-0", std::nullopt);
    const auto first = run_sessions_task(access_token(AccountScope{}, ConnectorId::kling, "old"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->credential.access_token, "fresh-1");
    // A second call refused with the same old token finds it renewed.
    const auto second = run_sessions_task(access_token(AccountScope{}, ConnectorId::kling, "old"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->credential.access_token, "fresh-1");
    EXPECT_EQ(token_forms_.size(), 1u);
    // A refusal of the renewed token asks again.
    const auto third = run_sessions_task(access_token(AccountScope{}, ConnectorId::kling, "fresh-1"));
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->credential.access_token, "fresh-2");
    EXPECT_EQ(token_forms_.size(), 2u);
}

TEST_F(ConnectorSessions, RepeatedFailuresAreDescribedAfterTheirOneRetry) {
    struct Case {
        int status;
        std::optional<std::string> refresh;
        std::string error;
        int attempts;
    };
    const std::string expired = "Kling sign-in expired \u2014 connect again (Preferences \u203a Models \u203a Connectors)";
    for (const Case& c : {Case{401, "r-0", expired, 2}, Case{401, std::nullopt, expired, 1},
                          Case{404, std::nullopt, "Kling session ended; retry", 2}}) {
        forget(ConnectorId::kling);
        attempts_ = 0;
        sign_in("old", c.refresh, std::nullopt);
        script_ = [&c](const HttpRequest&, const json&, int) { return session_json_answer(json::object(), c.status); };
        const auto reply = call();
        ASSERT_FALSE(reply) << c.status;
        EXPECT_EQ(reply.error(), c.error) << c.status;
        EXPECT_EQ(attempts_, c.attempts) << c.status;
    }
}

TEST_F(ConnectorSessions, UnauthorizedOpeningASessionIsNotRetried) {
    sign_in("old", "r-0", std::nullopt);
    init_status_ = 401;
    const auto reply = call();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Kling sign-in expired \u2014 connect again (Preferences \u203a Models \u203a Connectors)");
    EXPECT_EQ(initializes_, 1);
    EXPECT_TRUE(token_forms_.empty());
}

TEST_F(ConnectorSessions, SessionsAndToolListsAreReusedUntilForgotten) {
    sign_in("tok", std::nullopt, std::nullopt);
    script_ = [](const HttpRequest& request, const json& message, int) {
        if (message["method"] == "tools/list") {
            return answer(message, {{"tools", json::array({{{"name", "echo"}}, {{"description", "no name"}}})}});
        }
        return tool_text(message, request.header("mcp-session-id"));
    };
    EXPECT_EQ(call()->text, "s-1");
    EXPECT_EQ(call()->text, "s-1");
    EXPECT_EQ(initializes_, 1);

    const auto listed = run_sessions_task(tools(AccountScope{}, ConnectorId::kling));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "kling_echo");
    EXPECT_EQ((*listed)[0].description, "[Kling] ");
    const int after_first_list = attempts_;
    ASSERT_TRUE(run_sessions_task(tools(AccountScope{}, ConnectorId::kling)));
    EXPECT_EQ(attempts_, after_first_list);

    forget(ConnectorId::kling);
    ASSERT_TRUE(run_sessions_task(tools(AccountScope{}, ConnectorId::kling)));
    EXPECT_EQ(attempts_, after_first_list + 1);
    EXPECT_EQ(initializes_, 2);
}

TEST_F(ConnectorSessions, RoutingAndAccountFailures) {
    EXPECT_EQ(call("nobody_echo").error(), "not a connector tool: nobody_echo");
    EXPECT_EQ(call("kling_echo").error(), "Kling account is not connected");
    EXPECT_EQ(run_sessions_task(tools(AccountScope{}, ConnectorId::kling)).error(), "connector is not connected");
    EXPECT_EQ(mcp_.hits("/mcp"), 0u);
}

TEST_F(ConnectorSessions, StatusReadsTheAccountsFileAndNeverFails) {
    const std::string key = sign_in("tok", std::nullopt, std::nullopt);
    const auto status = run_sessions_task(status_of(ConnectorId::kling));
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.account, "a@example.com");
    EXPECT_EQ(status.active_account, key);
    ASSERT_EQ(status.accounts.size(), 1u);
    EXPECT_TRUE(status.accounts[0].connected);
    EXPECT_EQ(run_sessions_task(connected()), std::vector<ConnectorId>{ConnectorId::kling});

    const auto file = store::path(ConnectorId::runway).value();
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file);
        out << R"({"active":"gone","entries":[],"legacy_account":null})";
    }
    const auto dangling = run_sessions_task(status_of(ConnectorId::runway));
    EXPECT_FALSE(dangling.connected);
    EXPECT_EQ(dangling.account, std::nullopt);
    EXPECT_EQ(dangling.active_account, "gone");
    {
        std::ofstream out(file);
        out << "{damaged";
    }
    const auto damaged = run_sessions_task(status_of(ConnectorId::runway));
    EXPECT_FALSE(damaged.connected);
    ASSERT_TRUE(damaged.detail);
    EXPECT_TRUE(damaged.detail->starts_with("read connector accounts")) << *damaged.detail;
}

}  // namespace
}  // namespace tavik::mcp_connector
