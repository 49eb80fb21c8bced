#include "mcp_connector/client.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/loopback_http_server.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

HttpReply json_reply(const json& body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

json reply_to(const HttpRequest& request, json result) {
    return {{"id", json::parse(request.body).at("id")}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

template <class T>
T run(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

TEST(McpHttpClient, HandshakeKeepsTheSessionIdAndSendsItOnEveryLaterMessage) {
    LoopbackHttpServer server;
    std::mutex lock;
    std::vector<HttpRequest> seen;
    server.route("POST", "/mcp", [&](const HttpRequest& request) {
        std::scoped_lock guard(lock);
        seen.push_back(request);
        const json message = json::parse(request.body);
        if (!message.contains("id")) return HttpReply{.status = 202, .body = ""};
        if (message["method"] == "initialize") {
            HttpReply reply;
            reply.content_type = "text/event-stream";
            reply.headers = {{"mcp-session-id", "s-1"}};
            reply.body = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
                         "data: " + reply_to(request, {{"protocolVersion", "2025-06-18"}}).dump() + "\n\n";
            return reply;
        }
        return json_reply(reply_to(request, {{"tools", json::array({{{"name", "a"}}})}}));
    });
    McpHttp client(server.url("/mcp"), "token-1", std::nullopt);
    EXPECT_EQ(run(client.initialize()).value(), (json{{"protocolVersion", "2025-06-18"}}));
    EXPECT_EQ(client.session_id(), "s-1");
    EXPECT_EQ(run(client.list_tools()).value(), (std::vector<json>{{{"name", "a"}}}));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"tavik","version":"0.80.0"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(seen[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    EXPECT_EQ(seen[0].header("mcp-session-id"), "");
    for (const auto& request : seen) {
        EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
        EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(request.header("mcp-protocol-version"), "2025-06-18");
        EXPECT_EQ(request.header("User-Agent"), "Tavik/0.80.0");
    }
    EXPECT_EQ(seen[1].header("mcp-session-id"), "s-1");
    EXPECT_EQ(seen[2].header("mcp-session-id"), "s-1");
}

TEST(McpHttpClient, StatusesBecomeTheirErrorKinds) {
    const std::string long_body(1000, 'x');
    struct Case {
        int status;
        std::optional<std::string> session;
        std::vector<std::pair<std::string, std::string>> headers;
        McpError error;
    };
    const Case cases[] = {
        {401, std::nullopt, {}, McpError::unauthorized()},
        {401, "s", {}, McpError::unauthorized()},
        {404, std::nullopt, {}, McpError::failed("HTTP 404: " + long_body.substr(0, 300))},
        {404, "s", {}, McpError::session_expired()},
        {404, std::nullopt, {{"mcp-session-id", "fresh"}}, McpError::session_expired()},
        {500, std::nullopt, {}, McpError::failed("HTTP 500: " + long_body.substr(0, 300))},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        server.route("POST", "/mcp", [&](const HttpRequest&) {
            HttpReply reply{.status = c.status, .body = long_body};
            reply.headers = c.headers;
            return reply;
        });
        McpHttp client(server.url("/mcp"), "t", c.session);
        const auto got = run(client.rpc("tools/list", json::object()));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error) << c.status << " " << got.error().message;
    }
}

TEST(McpHttpClient, RepliesOverTheBoundFailWhileArriving) {
    LoopbackHttpServer server;
    server.route("POST", "/mcp", [&](const HttpRequest& request) {
        HttpReply reply = json_reply(reply_to(request, nullptr));
        reply.body.append(kMaxReplyBytes + 1 - reply.body.size(), ' ');
        reply.declare_length = false;
        return reply;
    });
    McpHttp client(server.url("/mcp"), "t", std::nullopt);
    EXPECT_EQ(run(client.rpc("ping", json::object())).error(), McpError::failed("reply exceeds 67108864 bytes"));
}

TEST(McpHttpClient, ToolListingFollowsCursorsAndStopsWhenOneRepeats) {
    LoopbackHttpServer server;
    server.route("POST", "/mcp", [&](const HttpRequest& request) {
        const json params = json::parse(request.body).at("params");
        const std::string cursor = params.value("cursor", "");
        // Pages: "" -> c1 -> c2 -> c1 again.
        const std::string next = cursor.empty() ? "c1" : cursor == "c1" ? "c2" : "c1";
        return json_reply(reply_to(request, {{"tools", {{{"name", "after " + cursor}}}}, {"nextCursor", next}}));
    });
    McpHttp client(server.url("/mcp"), "t", "s");
    const auto tools = run(client.list_tools()).value();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0]["name"], "after ");
    EXPECT_EQ(tools[2]["name"], "after c2");
    EXPECT_EQ(server.hits("/mcp"), 3u);
}

TEST(McpHttpClient, ToolCallsCarryNameAndArgumentsAndReadTheResult) {
    LoopbackHttpServer server;
    json sent;
    server.route("POST", "/mcp", [&](const HttpRequest& request) {
        sent = json::parse(request.body);
        const json error = {{"code", -32602}};
        if (sent["params"]["name"] == "broken") {
            return json_reply({{"id", sent["id"]}, {"jsonrpc", "2.0"}, {"error", error}});
        }
        return json_reply(reply_to(request, {{"content", {{{"type", "text"}, {"text", "done"}}}}, {"isError", true}}));
    });
    McpHttp client(server.url("/mcp"), "t", "s");
    const ToolReply reply = run(client.call_tool_full("make", {{"prompt", "p"}})).value();
    EXPECT_EQ(sent["params"], (json{{"arguments", {{"prompt", "p"}}}, {"name", "make"}}));
    EXPECT_EQ(reply, (ToolReply{.text = "done", .structured = std::nullopt, .is_error = true}));
    EXPECT_EQ(run(client.call_tool_full("broken", json::object())).error(), McpError::rpc("tools/call: error"));
    EXPECT_EQ(sent["id"], 2);
}

TEST(McpHttpClient, BearerNeverGoesToPlainHttpOffLoopback) {
    McpHttp client("http://192.0.2.1/mcp", "secret", std::nullopt);
    const auto got = run(client.rpc("ping", json::object()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, McpError::Kind::failed);
}

}  // namespace
}  // namespace tavik::mcp_connector
