// A command-line turn through `drive`: the product-server stand-in prepares
// the turn, the waiting command-line session is handed the turn's loopback
// MCP address and briefing, its agent lists the tools there, and its
// closing text is recorded with the server.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "local_agent/external.hpp"
#include "server/agent_turns.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/shell_command.hpp"

namespace tavik::local_agent {
namespace {

using nlohmann::json;

server::agent::AgentChatStreamRequest external_request() {
    return server::agent::AgentChatStreamRequest::from_value(json{{"message", "cut the intro"},
                                                                  {"session_id", "sess-cli"},
                                                                  {"model", "external:cli-1"},
                                                                  {"assistant_message_id", "m-cli"}})
        .value();
}

class ExternalTurnDrive : public server::test_support::AgentRuntimeTest {
protected:
    std::expected<void, server::ServerError> run(ExternalPort port) {
        auto guard = server::agent::turn::try_claim_agent_turn(std::string("sess-cli"), std::string("m-cli"));
        EXPECT_TRUE(guard);
        auto scoped = guard->scope(drive(nullptr, *client_, nullptr, "cli-1", external_request(), port));
        return runtime::block_on(std::move(scoped));
    }
};

TEST_F(ExternalTurnDrive, TheSessionGetsALiveEndpointAndItsClosingTextIsRecorded) {
    auto [reply, receiver] = runtime::oneshot<std::string>();
    std::optional<runtime::OneShotReceiver<std::string>> handed{std::move(receiver)};
    std::promise<ExternalRoute> routed;
    std::string chat_session;
    ExternalPort port;
    port.attach = [&](const std::string& cli_session, const ExternalRoute& route, const std::string& chat) {
        EXPECT_EQ(cli_session, "cli-1");
        chat_session = chat;
        routed.set_value(route);
        return std::move(handed);
    };
    auto running = std::async(std::launch::async, [&] { return run(port); });

    const ExternalRoute route = routed.get_future().get();
    EXPECT_TRUE(route.endpoint.starts_with("http://127.0.0.1:")) << route.endpoint;
    EXPECT_TRUE(route.briefing.starts_with("# How Tavik works with its agent\n\n")) << route.briefing;
    EXPECT_NE(route.briefing.find("# This project now"), std::string::npos);
    // The endpoint answers while the session holds the turn.
    const auto listed = test::shell_output(
        "curl -s --max-time 30 -H 'Content-Type: application/json' -d "
        "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}' " +
        test::shell_quote(route.endpoint));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("timeline_read"), std::string::npos) << *listed;
    reply.send("Trimmed the intro.");

    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto ended = running.get();
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(chat_session, "sess-cli");
    const auto records = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(records.size(), 1u);
    const json recorded = json::parse(records[0].body);
    EXPECT_EQ(recorded["content"], "Trimmed the intro.");
    EXPECT_EQ(recorded["session_id"], "sess-cli");
    EXPECT_TRUE(recorded["provider"].is_null()) << recorded.dump();
}

TEST_F(ExternalTurnDrive, WithoutAWaitingSessionTheTurnFailsAndNothingIsRecorded) {
    ExternalPort port;
    port.attach = [](const std::string&, const ExternalRoute&, const std::string&) {
        return std::optional<runtime::OneShotReceiver<std::string>>();
    };
    const auto ended = run(port);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().to_string(), "io error: no command-line session is waiting for this turn");
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty());
    // An empty closing text with no tool calls is not recorded either.
    auto [reply, receiver] = runtime::oneshot<std::string>();
    std::optional<runtime::OneShotReceiver<std::string>> handed{std::move(receiver)};
    reply.send("  \n");
    port.attach = [&](const std::string&, const ExternalRoute&, const std::string&) { return std::move(handed); };
    const auto quiet = run(port);
    ASSERT_TRUE(quiet) << quiet.error().to_string();
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty());
}

}  // namespace
}  // namespace tavik::local_agent
