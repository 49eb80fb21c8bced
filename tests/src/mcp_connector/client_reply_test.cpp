#include "mcp_connector/client_reply.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

constexpr std::string_view sse = "text/event-stream";

TEST(McpParseReply, FindsTheReplyWithTheRequestId) {
    const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
    const json reply = {{"id", 3}, {"jsonrpc", "2.0"}, {"result", {{"ok", true}}}};
    struct Case { std::string_view type; std::string body; std::optional<json> found; std::string error; };
    const Case cases[] = {
        {sse, "event: message\ndata: " + progress + "\n\ndata: " + reply.dump() + "\n\n", reply, ""},
        {sse, "data: {\"id\":3,\ndata:  \"result\":1}\n\n", json{{"id", 3}, {"result", 1}}, ""},
        {"text/event-stream; charset=utf-8", "data:" + reply.dump() + "\r\n\r\n", reply, ""},
        {sse, "data: not json\n\ndata: " + reply.dump(), reply, ""},  // last event without its blank line
        {sse, ": comment\nid: 3\nretry: 5\n\n", std::nullopt, "no reply for request in stream"},
        {sse, "data: {\"id\":\"3\"}\n\n", std::nullopt, "no reply for request in stream"},
        {"application/json", "[{\"id\":\"3\"},{\"id\":3.5}," + reply.dump() + "]", reply, ""},
        {"application/json", R"({"id":4,"result":1})", std::nullopt, "no reply for request in stream"},
        {"Text/Event-Stream", "data: " + reply.dump() + "\n\n", std::nullopt, "invalid JSON reply: "},
        {"application/json", "", std::nullopt, "invalid JSON reply: "},
    };
    for (const auto& c : cases) {
        const auto got = parse_reply(c.type, c.body, 3);
        if (c.found) {
            ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message;
            EXPECT_EQ(*got, *c.found) << c.body;
        } else {
            ASSERT_FALSE(got.has_value()) << c.body;
            EXPECT_EQ(got.error().kind, McpError::Kind::failed);
            EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
        }
    }
}

TEST(McpParseReply, CrLfAndLfBodiesParseAlike) {
    const std::string lf = "data: {\"id\":1,\ndata: \"result\":[1]}\n\n";
    const std::string crlf = "data: {\"id\":1,\r\ndata: \"result\":[1]}\r\n\r\n";
    EXPECT_EQ(parse_reply(sse, lf, 1).value(), parse_reply(sse, crlf, 1).value());
}

TEST(McpReplyResult, ErrorMemberWinsOverResult) {
    struct Case { json reply; std::optional<json> result; std::string error; };
    const Case cases[] = {
        {{{"id", 1}, {"result", {{"a", 1}}}}, json{{"a", 1}}, ""},
        {{{"id", 1}}, json(nullptr), ""},
        {{{"id", 1}, {"error", {{"code", -32000}}}}, std::nullopt, "tools/call: error"},
        {{{"id", 1}, {"error", {{"message", "bad tool"}}}, {"result", 1}}, std::nullopt, "tools/call: bad tool"},
        {{{"id", 1}, {"error", nullptr}}, std::nullopt, "tools/call: error"},
    };
    for (const auto& c : cases) {
        const auto got = reply_result("tools/call", c.reply);
        if (c.result) {
            EXPECT_EQ(got.value(), *c.result);
        } else {
            EXPECT_EQ(got.error(), McpError::rpc(c.error));
        }
    }
}

TEST(McpToolReply, FlattensContentAndKeepsStructuredValue) {
    const json result = {
        {"content",
         {{{"type", "text"}, {"text", "made it"}},
          {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}},
          {{"type", "audio"}},
          {{"type", "resource"}, {"resource", {{"uri", "x"}}}},
          {{"text", "no type"}},
          {{"type", "resource_link"}, {"uri", "https://example.test/a.png"}}}},
        {"structuredContent", {{"b", 2.5}, {"a", 1e16}}},
        {"isError", true},
    };
    const ToolReply reply = tool_reply(result);
    EXPECT_EQ(reply.text,
              "made it\n[image/png content omitted]\n[binary content omitted]\nhttps://example.test/a.png\n"
              "{\"a\":1e+16,\"b\":2.5}");
    EXPECT_TRUE(reply.is_error);
    EXPECT_EQ(reply.structured, (json{{"b", 2.5}, {"a", 1e16}}));

    const ToolReply empty = tool_reply(nullptr);
    EXPECT_EQ(empty, ToolReply{});
    EXPECT_EQ(tavik::json::to_text(empty).value(), R"({"text":"","is_error":false,"structured":null})");
    EXPECT_FALSE(tool_reply({{"isError", "true"}}).is_error);

    const ToolReply null_structured = tool_reply({{"structuredContent", nullptr}});
    EXPECT_EQ(null_structured.text, "null");
    ASSERT_TRUE(null_structured.structured.has_value());
    EXPECT_TRUE(null_structured.structured->is_null());
}

}  // namespace
}  // namespace tavik::mcp_connector
