// The HTTP client against a real MCP server: the SDK's McpServer on its
// streamable HTTP transport (tests/support/mcp/http_peer.mjs), which
// answers with event streams, hands out session ids and forgets unknown
// ones.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mcp_connector/client.hpp"
#include "support/spawned_program.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

class SdkPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/http_peer.mjs";
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_ = test::spawn_program({"node", script, kToken}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid_, 0) << "node is not on PATH";
        std::FILE* out = ::fdopen(fds[0], "r");
        char line[32] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        ASSERT_TRUE(read) << "the MCP peer did not start (scripts/setup installs its SDK)";
        endpoint_ = "http://127.0.0.1:" + std::string(line, std::strcspn(line, "\n")) + "/mcp";
    }
    void TearDown() override { test::stop_program(pid_); }

    static constexpr const char* kToken = "peer-token";
    pid_t pid_ = -1;
    std::string endpoint_;
};

template <class T>
T on_runtime(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

TEST_F(SdkPeer, SessionToolsAndCallsOverEventStreams) {
    McpHttp client(endpoint_, kToken, std::nullopt);
    const auto init = on_runtime(client.initialize());
    ASSERT_TRUE(init.has_value()) << init.error().message;
    EXPECT_EQ(init->at("serverInfo").at("name"), "tavik-test-peer");
    ASSERT_TRUE(client.session_id().has_value());

    const auto tools = on_runtime(client.list_tools());
    ASSERT_TRUE(tools.has_value()) << tools.error().message;
    std::vector<std::string> names;
    for (const auto& tool : *tools) names.push_back(tool.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "slow_render", "get_result", "refuse"}));

    EXPECT_EQ(on_runtime(client.call_tool_full("echo", {{"text", "hi"}})).value(),
              (ToolReply{.text = "hi\n{\"said\":\"hi\"}", .structured = json{{"said", "hi"}}, .is_error = false}));
    // A notification travels in the stream ahead of the reply.
    EXPECT_EQ(on_runtime(client.call_tool_full("slow_render", json::object())).value().text,
              "[image/png content omitted]");
    EXPECT_TRUE(on_runtime(client.call_tool_full("refuse", json::object())).value().is_error);
    // Arguments the tool's schema refuses come back as a failed tool call.
    EXPECT_TRUE(on_runtime(client.call_tool_full("echo", {{"text", 5}})).value().is_error);

    // A later client of the same account reuses the session without a
    // handshake.
    McpHttp again(endpoint_, kToken, client.session_id());
    EXPECT_TRUE(on_runtime(again.list_tools()).has_value());
}

TEST_F(SdkPeer, WrongTokenAndForgottenSessionAreTheirOwnErrors) {
    McpHttp stranger(endpoint_, "not-the-token", std::nullopt);
    EXPECT_EQ(on_runtime(stranger.initialize()).error(), McpError::unauthorized());

    McpHttp stale(endpoint_, kToken, "no-such-session");
    EXPECT_EQ(on_runtime(stale.list_tools()).error(), McpError::session_expired());
}

}  // namespace
}  // namespace tavik::mcp_connector
