#pragma once
// A signed-in client against the product-server stand-in, for the agent
// runtime calls: account "acct-a" with the token "token-1", its bearer
// captured, and helpers that sign out or switch server while the stand-in
// is answering.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/agent_chat.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server::test_support {

// A JSON-typed answer with exactly these body bytes (possibly none).
inline test::HttpReply raw_reply(int status, std::string body) {
    test::HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = "application/json";
    return reply;
}

class AgentRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(created);
        client_ = std::make_shared<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        auto captured = runtime::block_on(client_->capture_account_bearer("en"));
        ASSERT_TRUE(captured) << captured.error().to_string();
        account_ = *captured;
        stand_in_.clear_requests();
    }
    void TearDown() override { identity_cache::clear(); }

    static agent::AgentChatStreamRequest turn_request(std::string message = "cut the intro") {
        return agent::AgentChatStreamRequest::from_value(
            nlohmann::json{{"message", std::move(message)}, {"session_id", "sess-1"}, {"locale", "de"}})
            .value();
    }

    // The answer to the next `method` `path` goes out after the account's
    // session has ended (a sign-out) or the client moved to another server.
    enum class Change { SignOut, SwitchServer };
    void change_during(const std::string& method, const std::string& path, Change change) {
        auto client = client_;
        stand_in_.on_request([client, method, path, change](const test::HttpRequest& request) {
            if (request.method != method || request.path != path) return;
            if (change == Change::SignOut) {
                client->bump_auth_epoch();
            } else {
                (void)runtime::block_on(client->update_config(ServerConfig{"http://127.0.0.1:9", ""}));
            }
        });
    }

    std::vector<test::HttpRequest> sent(const std::string& method, const std::string& path) const {
        return stand_in_.recorded(method, path);
    }

    test::ProductServerStandIn stand_in_;
    std::shared_ptr<TavikServerClient> client_;
    AccountBearer account_;
};

}  // namespace tavik::server::test_support
