// The session registry file and calls at a session's MCP address.

#include "sessions.hpp"

#include <sys/stat.h>

#include "cli_fixture.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;
using tavik::cli::Saved;
using tavik::cli::Sessions;

class CliSessions : public CliHome {};

TEST_F(CliSessions, FileIsPrivateOrderedAndForgetsTheCurrentSession) {
    make_data_dir();
    Sessions registry;
    registry.remember("s2", Saved{"http://127.0.0.1:9/mcp/b", "p2"});
    registry.remember("s1", Saved{"http://127.0.0.1:9/mcp/a", "p1"});
    ASSERT_TRUE(registry.save(data_dir()));
    const fs::path file = data_dir() / "cli-sessions.json";
    EXPECT_EQ(read_text(file),
              "{\n  \"current\": \"s1\",\n  \"sessions\": {\n    \"s1\": {\n      \"mcp_url\": "
              "\"http://127.0.0.1:9/mcp/a\",\n      \"project_id\": \"p1\"\n    },\n    \"s2\": {\n      \"mcp_url\": "
              "\"http://127.0.0.1:9/mcp/b\",\n      \"project_id\": \"p2\"\n    }\n  }\n}");
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto loaded = Sessions::load(data_dir());
    loaded.forget("s2");
    EXPECT_EQ(loaded.current, "s1");
    loaded.forget("s1");
    ASSERT_TRUE(loaded.save(data_dir()));
    EXPECT_EQ(json::parse(read_text(file)), json::parse(R"({"current": null, "sessions": {}})"));
    // No partial file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
}

TEST_F(CliSessions, ADamagedFileReadsAsEmpty) {
    for (const char* text : {"", "{", "[]", R"({"current": "s"})", R"({"sessions": {"s": {"mcp_url": "u"}}})",
                             R"({"current": 5, "sessions": {}})", R"({"sessions": {"s": 1}})"}) {
        const auto registry = Sessions::parse(text);
        EXPECT_FALSE(registry.current) << text;
        EXPECT_TRUE(registry.sessions.empty()) << text;
    }
    const auto kept = Sessions::parse(R"({"sessions": {"s": {"mcp_url": "u", "project_id": "p", "x": 1}}, "y": 2})");
    EXPECT_FALSE(kept.current);
    EXPECT_EQ(kept.sessions.at("s"), (Saved{"u", "p"}));
    EXPECT_TRUE(Sessions::load(scratch() / "nowhere").sessions.empty());
}

TEST_F(CliSessions, SaveFailsWhenTheFolderIsMissing) {
    auto saved = Sessions{}.save(scratch() / "missing");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, 3);
    EXPECT_TRUE(saved.error().message.get<std::string>().starts_with("cannot save sessions: "));
    EXPECT_TRUE(saved.error().hint.empty());
}

TEST_F(CliSessions, PickNamesWhatIsMissing) {
    Sessions registry;
    auto none = registry.pick(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, 2);
    EXPECT_EQ(none.error().message, "no open session");
    registry.remember("s1", Saved{"u", "p"});
    auto unknown = registry.pick(std::string("s9"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no session s9 on this machine");
    EXPECT_EQ(unknown.error().hint, "tavik status lists the open sessions");
    EXPECT_EQ(registry.pick(std::nullopt)->first, "s1");
    registry.sessions.clear();
    EXPECT_FALSE(registry.pick(std::nullopt));  // current without its entry
}

TEST_F(CliSessions, McpCallsReadEndedSessionsErrorsAndResults) {
    RawHttpPeer server([](const std::string& raw) {
        const json request = request_body(raw);
        if (raw.starts_with("POST /gone ")) return http_answer(404, "");
        if (request["method"] == "tools/list") {
            return rpc_result({{"tools",
                                {{{"name", "export_sequence"}, {"inputSchema", {{"required", {"settings", "path"}}}}},
                                 {{"name", "other"}, {"inputSchema", {{"required", {"settings"}}}}}}}});
        }
        return http_answer(200, R"({"error": {"code": -32602, "message": "bad"}})");
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto tools = tavik::cli::list(Saved{base + "/mcp/t", "p"});
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[0]["inputSchema"]["required"], json({"path"}));
    EXPECT_EQ((*tools)[1]["inputSchema"]["required"], json({"settings"}));
    // No token travels to a session: its address is its guard.
    EXPECT_EQ(server.requests()[0].find("Authorization"), std::string::npos);

    auto ended = tavik::cli::session::mcp(Saved{base + "/gone", "p"}, "tools/list", json::object());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, 2);
    EXPECT_EQ(ended.error().message, "this session has ended");
    EXPECT_EQ(ended.error().hint, "tavik open <project> starts a new one");

    auto refused = tavik::cli::session::mcp(Saved{base + "/mcp/t", "p"}, "tools/call", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 1);
    EXPECT_EQ(refused.error().message, "bad");

    auto not_local = tavik::cli::session::mcp(Saved{"http://example.com/mcp", "p"}, "tools/list", json::object());
    ASSERT_FALSE(not_local);
    EXPECT_EQ(not_local.error().code, 3);
    EXPECT_EQ(not_local.error().message, "session URL is not local: http://example.com/mcp");
}

TEST_F(CliSessions, AnEmptyRefusalIsAFailureNotANullResult) {
    // The session's server refuses a foreign origin, a wrong method or an
    // unreadable body with an empty answer; none of them ran the call.
    for (int status : {403, 405, 400, 500}) {
        RawHttpPeer server([status](const std::string&) { return http_answer(status, ""); });
        const Saved saved{"http://127.0.0.1:" + std::to_string(server.port()) + "/mcp/t", "p"};
        auto called = tavik::cli::session::mcp(saved, "tools/call", json::object());
        ASSERT_FALSE(called) << status;
        EXPECT_EQ(called.error().code, 3) << status;
        EXPECT_EQ(called.error().message, "the session answered HTTP " + std::to_string(status));
        EXPECT_EQ(called.error().hint, "tavik open <project> starts a new one");
    }
}

TEST_F(CliSessions, AToolsListWithoutToolsIsEmpty) {
    RawHttpPeer server([](const std::string&) { return rpc_result({{"tools", 5}}); });
    auto tools = tavik::cli::list(Saved{"http://127.0.0.1:" + std::to_string(server.port()) + "/m", "p"});
    ASSERT_TRUE(tools);
    EXPECT_TRUE(tools->empty());
}

}  // namespace
}  // namespace tavik::test::cli
