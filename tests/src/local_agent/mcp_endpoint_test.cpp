// The loopback MCP endpoint over real HTTP: the shapes of its answers
// (curl), the JSON-RPC methods, the turn tokens and who may use them, the
// strict argument read, the server road and the SDK's own client.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

#include "local_agent/mcp.hpp"
#include "server/agent_chat_events.hpp"
#include "server/kept_previews.hpp"
#include "support/build_paths.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/loopback_peer.hpp"

namespace tavik::local_agent::mcp {
namespace {

using nlohmann::json;
using test::shell_output;
using test::shell_quote;

struct EndpointUrl {
    std::uint16_t port = 0;
    std::string path;
};

EndpointUrl split_endpoint_url(const std::string& url) {
    static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/.*))");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(url, match, form)) << url;
    return {static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

// One JSON-RPC POST; the answer's status and body.
std::pair<int, std::string> post_text(const std::string& url, const std::string& body) {
    const EndpointUrl at = split_endpoint_url(url);
    httplib::Client client("127.0.0.1", at.port);
    client.set_read_timeout(std::chrono::seconds(120));
    const auto response = client.Post(at.path, body, "application/json");
    if (!response) return {-1, ""};
    return {response->status, response->body};
}

json rpc(const std::string& url, const json& message) {
    const auto [status, body] = post_text(url, message.dump());
    EXPECT_EQ(status, 200) << body;
    return json::parse(body, nullptr, false);
}

json tools_call(const std::string& url, const std::string& name, json arguments, std::string call_id = "toolu_1") {
    json params = {{"name", name}, {"arguments", std::move(arguments)}};
    params["_meta"] = json::object({{"claudecode", {{"toolUseId", call_id}}}});
    return rpc(url, {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", params}})["result"];
}

// "<status> <body>" of one curl request.
std::string curl(const std::string& arguments) {
    const auto out = shell_output("curl -s -o - -w ' %{http_code}' --max-time 60 " + arguments);
    return out.value_or("curl failed");
}

LocalRuntimeTool tool_named(std::string name, std::string executor, json schema = json::object()) {
    if (schema.empty()) schema = {{"type", "object"}, {"properties", json::object()}};
    return {std::move(name), "does " + std::string("things"), std::move(schema), std::move(executor)};
}

std::mutex g_mcp_chunks_mutex;
std::vector<std::string> g_mcp_chunks;

void collect_mcp_chunk(const std::optional<std::string>&, std::string_view payload) {
    std::lock_guard lock(g_mcp_chunks_mutex);
    g_mcp_chunks.emplace_back(payload);
}

class McpEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        auto bound = McpBridge::instance();
        ASSERT_TRUE(bound) << bound.error();
        bridge = *bound;
        {
            std::lock_guard lock(g_mcp_chunks_mutex);
            g_mcp_chunks.clear();
        }
        server::agent::set_chunk_observer(&collect_mcp_chunk);
    }
    void TearDown() override {
        set_turn_tool_road({});
        set_call_hooks({});
        server::agent::set_chunk_observer(nullptr);
    }

    TurnBridge open(std::vector<LocalRuntimeTool> tools, std::optional<std::size_t> paging = kClaudePageBytes,
                    std::optional<std::string> note = std::nullopt, std::string message_id = "msg-1") {
        TurnOptions options;
        options.tools = std::move(tools);
        options.paging = paging;
        options.tool_result_note = std::move(note);
        options.message_id = std::move(message_id);
        options.server_tool = std::make_shared<const ServerToolHandler>(
            [this](std::string_view name, const json& arguments) -> ToolOutcome {
                server_calls.fetch_add(1);
                if (name == "fails") return {R"({"error":"server said no"})", true};
                if (name == "big") return {std::string(30000, 'x'), false};
                if (name == "show_frame") return {R"({"frames":[{"t":1}]})", false};
                return {json{{"echo", arguments}}.dump(), false};
            });
        options.post_frames = std::make_shared<const FramesHandler>(
            [](const std::vector<json>& frames) -> std::expected<std::vector<json>, std::string> {
                std::vector<json> out;
                for (std::size_t i = 0; i < frames.size(); ++i)
                    out.push_back({{"mime", "image/png"}, {"data_b64", "iVBO"}});
                return out;
            });
        return bridge->begin_turn(std::move(options));
    }

    std::vector<std::string> chunks() {
        std::lock_guard lock(g_mcp_chunks_mutex);
        return g_mcp_chunks;
    }

    McpBridge* bridge = nullptr;
    std::atomic<int> server_calls{0};
};

TEST_F(McpEndpoint, HttpShapesOverCurl) {
    TurnBridge turn = open({tool_named("echo_text", "server")});
    const std::string url = turn.url();
    const std::string base = url.substr(0, url.find("/mcp/"));
    test::ScratchDir scratch("mcp-http");
    const auto file = [&](const std::string& name, const std::string& bytes) {
        const auto path = scratch.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return shell_quote(path.string());
    };
    const std::string post = "-X POST -H 'Content-Type: application/json' --data-binary @";

    EXPECT_EQ(curl(shell_quote(base + "/mcp/")), " 404");
    EXPECT_EQ(curl(shell_quote(base + "/mcp")), " 404");
    EXPECT_EQ(curl(shell_quote(base + "/elsewhere")), " 404");
    EXPECT_EQ(curl(post + file("ping", R"({"id":1,"method":"ping"})") + " " + shell_quote(base + "/mcp/msg-1")), " 404")
        << "the message id is no token";
    EXPECT_EQ(curl(shell_quote(url)), " 405");
    EXPECT_EQ(curl("-X DELETE " + shell_quote(url)), " 405");
    EXPECT_EQ(curl(post + file("latin1", "{\"id\":1,\"method\":\"p\xe9\"}") + " " + shell_quote(url)), " 400");
    EXPECT_EQ(curl(post + file("broken", "{\"id\":") + " " + shell_quote(url)), " 400");
    EXPECT_EQ(curl(post + file("batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])") + " " + shell_quote(url)),
              " 202");
    EXPECT_EQ(
        curl(post + file("note", R"({"jsonrpc":"2.0","method":"notifications/initialized"})") + " " + shell_quote(url)),
        " 202");
    EXPECT_EQ(curl(post + file("null_id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})") + " " + shell_quote(url)),
              R"({"id":null,"jsonrpc":"2.0","result":{}} 200)");
    // A body large enough that curl asks "Expect: 100-continue" first.
    const std::string padded = R"({"id":8,"method":"ping","params":{"pad":")" + std::string(4000, 'p') + "\"}}";
    EXPECT_EQ(curl("-H 'Expect: 100-continue' " + post + file("padded", padded) + " " + shell_quote(url)),
              R"({"id":8,"jsonrpc":"2.0","result":{}} 200)");
    // Neither a web page nor a rebound host name reaches a turn.
    EXPECT_EQ(curl("-H 'Origin: http://127.0.0.1' " + post + file("ping2", R"({"id":1,"method":"ping"})") + " " +
                   shell_quote(url)),
              " 403");
    EXPECT_EQ(curl("-H 'Host: attacker.example' " + post + file("ping3", R"({"id":1,"method":"ping"})") + " " +
                   shell_quote(url)),
              " 403");
    const std::string localhost_url = std::regex_replace(url, std::regex("127\\.0\\.0\\.1"), "localhost");
    EXPECT_EQ(curl("--ipv4 " + post + file("ping4", R"({"id":2,"method":"ping"})") + " " + shell_quote(localhost_url)),
              R"({"id":2,"jsonrpc":"2.0","result":{}} 200)");
}

TEST_F(McpEndpoint, MethodsOfTheJsonRpcTable) {
    TurnBridge turn = open({tool_named("echo_text", "server")});
    const std::string url = turn.url();

    const json init =
        rpc(url, {{"id", "a"}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-03-26"}}}});
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init["result"]["serverInfo"], (json{{"name", "tavik"}, {"version", "0.80.0"}}));
    EXPECT_EQ(init["result"]["capabilities"], (json{{"tools", json::object()}}));
    EXPECT_EQ(rpc(url, {{"id", 1}, {"method", "initialize"}})["result"]["protocolVersion"], "2025-06-18");

    const auto [status, body] = post_text(url, R"({"id":3,"method":"resources/list"})");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(rpc(url, {{"id", 4}})["error"]["message"], "method not found: ");
    EXPECT_EQ(rpc(url, {{"id", 5}, {"method", "notifications/initialized"}})["error"]["code"], -32601);

    const json listed = rpc(url, {{"id", 6}, {"method", "tools/list"}, {"params", {{"cursor", "x"}}}})["result"];
    ASSERT_EQ(listed["tools"].size(), 2u);
    EXPECT_EQ(listed["tools"][0], (json{{"name", "echo_text"},
                                        {"description", "does things"},
                                        {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}}));
    EXPECT_EQ(listed["tools"][1]["name"], "read_more");
    EXPECT_FALSE(listed.contains("nextCursor"));

    TurnBridge unpaged = open({tool_named("echo_text", "server")}, std::nullopt);
    const json plain = rpc(unpaged.url(), {{"id", 1}, {"method", "tools/list"}})["result"]["tools"];
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(tools_call(unpaged.url(), "read_more", {{"cursor", "abc"}})["content"][0]["text"],
              R"({"error":"unknown tool: read_more"})");

    // Ended: still registered, empty list and no active turn; dropped: 404.
    EXPECT_TRUE(turn.end_turn().empty());
    EXPECT_TRUE(rpc(url, {{"id", 7}, {"method", "tools/list"}})["result"]["tools"].empty());
    EXPECT_EQ(tools_call(url, "echo_text", json::object())["content"][0]["text"], R"({"error":"no active turn"})");
    { TurnBridge dropped = std::move(turn); }
    EXPECT_EQ(post_text(url, R"({"id":1,"method":"ping"})").first, 404);
}

TEST_F(McpEndpoint, TokensAreFreshAndFoundByMessageId) {
    TurnBridge first = open({tool_named("echo_text", "server")}, kClaudePageBytes, std::nullopt, "msg-a");
    TurnBridge second = open({tool_named("echo_text", "server")}, kClaudePageBytes, std::nullopt, "msg-a");
    const std::regex form(R"(http://127\.0\.0\.1:(\d+)/mcp/([0-9a-f]{32}))");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first.url(), a, form)) << first.url();
    ASSERT_TRUE(std::regex_match(second.url(), b, form)) << second.url();
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[2], b[2]);
    EXPECT_EQ(first.url().find("msg-a"), std::string::npos);

    EXPECT_EQ(tools_call(first.url(), "echo_text", {{"n", 1}})["isError"], false);
    EXPECT_EQ(first.recorded_calls().size(), 1u);
    EXPECT_TRUE(second.recorded_calls().empty()) << "a request for one turn never reaches the other";
    const auto taken = bridge->take_recorded_calls("msg-a");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["id"], "local:msg-a:toolu_1");
    EXPECT_TRUE(first.end_turn().empty()) << "taken calls are gone from the turn";
    EXPECT_TRUE(bridge->take_recorded_calls("msg-unknown").empty());
    EXPECT_TRUE(bridge->take_recorded_calls(std::nullopt).empty()) << "outside a chat turn";

    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "tavik-local-mcp";
    }
    EXPECT_TRUE(named) << "the accept thread carries its name";
}

TEST_F(McpEndpoint, AnotherUsersSocketIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (setpriv --reuid)";
    if (!shell_output("command -v setpriv")) GTEST_SKIP() << "setpriv is not installed";
    TurnBridge turn = open({tool_named("echo_text", "server")});
    const std::string body = shell_quote(R"({"id":1,"method":"ping"})");
    const std::string own = curl("-X POST --data-binary " + body + " " + shell_quote(turn.url()));
    EXPECT_EQ(own, R"({"id":1,"jsonrpc":"2.0","result":{}} 200)");
    const auto other = shell_output(
        "setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -o - -w ' %{http_code}' "
        "--max-time 60 -X POST --data-binary " +
        body + " " + shell_quote(turn.url()));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, " 403");
}

TEST_F(McpEndpoint, ArgumentsAreReadStrictlyBeforeTheToolRuns) {
    const json schema = {{"type", "object"},
                         {"properties", {{"alpha", {{"type", "string"}}}, {"beta", {{"type", "integer"}}}}},
                         {"required", {"alpha"}}};
    TurnBridge turn = open({tool_named("echo_text", "server", schema)});
    struct Case {
        json arguments;
        std::string error;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {{{"beta", 2}}, "invalid args for echo_text: missing field `alpha`", "beta"},
        {{{"alpha", 5}},
         "invalid args for echo_text: invalid type: integer, expected string for field `alpha`",
         "alpha"},
        {{{"alpha", "a"}, {"beta", "two"}},
         "invalid args for echo_text: invalid type: string, expected integer for field `beta`",
         "alpha, beta"},
        {json::array({1}), "invalid args for echo_text: invalid type: sequence, expected a map", ""},
    };
    for (const auto& c : cases) {
        const json result = tools_call(turn.url(), "echo_text", c.arguments);
        EXPECT_EQ(result["isError"], true) << c.arguments;
        const json error = json::parse(result["content"][0]["text"].get<std::string>());
        EXPECT_EQ(error["error"], c.error);
        EXPECT_EQ(error["takes"], "this tool takes alpha (required), beta");
        EXPECT_EQ(error["sent"], c.sent);
    }
    EXPECT_EQ(server_calls.load(), 0) << "no malformed call reached the server";
    EXPECT_TRUE(turn.recorded_calls().empty());
    EXPECT_TRUE(chunks().empty());
    EXPECT_EQ(tools_call(turn.url(), "echo_text", {{"alpha", "ok"}, {"beta", 2.0}})["isError"], false);
    EXPECT_EQ(server_calls.load(), 1);
}

TEST_F(McpEndpoint, ServerRoadRecordsChunksAndNotes) {
    TurnBridge turn = open({tool_named("echo_text", "server"), tool_named("fails", "server")}, kClaudePageBytes,
                           "Remember the note.");
    const json ok = tools_call(turn.url(), "echo_text", {{"text", "hi"}}, "toolu_ok");
    EXPECT_EQ(ok, (json{{"content", json::array({{{"type", "text"}, {"text", R"({"echo":{"text":"hi"}})"}},
                                                 {{"type", "text"}, {"text", "Remember the note."}}})},
                        {"isError", false}}));
    const json failed = tools_call(turn.url(), "fails", json::object(), "toolu_bad");
    EXPECT_EQ(failed["isError"], true);
    EXPECT_EQ(failed["content"].back()["text"], "Remember the note.");
    const json unknown = tools_call(turn.url(), "nope", json::object());
    EXPECT_EQ(unknown["content"][0]["text"], R"({"error":"unknown tool: nope"})");
    EXPECT_EQ(unknown["content"][1]["text"], "Remember the note.") << "error results carry the note too";

    // The in-process road of subscription turns reaches the same call.
    const auto native = turn.native_call("echo_text", {{"n", 2}}, "sub-1");
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ((*native)["content"][0]["text"], R"({"echo":{"n":2}})");

    auto calls = turn.recorded_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2]["id"], "local:msg-1:sub-1");
    calls.pop_back();
    EXPECT_EQ(calls[0], (json{{"id", "local:msg-1:toolu_ok"},
                              {"name", "echo_text"},
                              {"arguments", {{"text", "hi"}}},
                              {"result", {{"echo", {{"text", "hi"}}}}},
                              {"status", "ok"}}));
    EXPECT_EQ(calls[1]["status"], "error");
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], R"({"id":"local:msg-1:toolu_ok","name":"echo_text","type":"tool_use_start"})");
    EXPECT_EQ(json::parse(seen[1])["type"], "tool_use_complete");
    EXPECT_EQ(json::parse(seen[3])["is_error"], true);
    EXPECT_EQ(json::parse(seen[3])["result"], (json{{"error", "server said no"}}));
}

TEST_F(McpEndpoint, ATurnEndedMidCallKeepsNoRecord) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    TurnOptions options;
    options.message_id = "msg-mid";
    options.tools = {tool_named("slow", "server")};
    options.server_tool =
        std::make_shared<const ServerToolHandler>([&](std::string_view, const json&) -> ToolOutcome {
            entered = true;
            released.wait();
            return {"late answer", false};
        });
    TurnBridge turn = bridge->begin_turn(std::move(options));
    auto running = std::async(std::launch::async, [&] { return tools_call(turn.url(), "slow", json::object()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entered && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered);
    EXPECT_TRUE(turn.end_turn().empty());
    release.set_value();
    EXPECT_EQ(running.get()["content"][0]["text"], "late answer") << "the agent still gets the server's text";
    EXPECT_TRUE(turn.recorded_calls().empty());
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u) << "the start chunk only";
    EXPECT_EQ(json::parse(seen[0])["type"], "tool_use_start");
}

TEST_F(McpEndpoint, CallIdsAndTheInstalledRoad) {
    std::vector<std::string> card_ids;
    set_turn_tool_road([&](const TurnToolCall& call) {
        card_ids.push_back(call.card_id);
        return json{{"content", json::array({{{"type", "text"}, {"text", "scripted " + call.tool.name}}})},
                    {"isError", false}};
    });
    TurnBridge turn = open({tool_named("scripted", "client")}, std::nullopt);
    const auto call = [&](json meta) {
        json params = {{"name", "scripted"}};
        if (!meta.is_null()) params["_meta"] = meta;
        return rpc(turn.url(), {{"id", 1}, {"method", "tools/call"}, {"params", params}})["result"];
    };
    EXPECT_EQ(call({{"claudecode", {{"toolUseId", "toolu_x"}}}, {"callId", "c1"}})["content"][0]["text"],
              "scripted scripted");
    call({{"callId", "c2"}});
    call({{"claudecode", {{"toolUseId", 5}}}, {"callId", "c3"}});
    call(nullptr);
    ASSERT_EQ(card_ids.size(), 4u);
    EXPECT_EQ(card_ids[0], "local:msg-1:toolu_x");
    EXPECT_EQ(card_ids[1], "local:msg-1:c2");
    EXPECT_TRUE(std::regex_match(card_ids[2], std::regex("local:msg-1:local-[0-9a-f-]{36}"))) << card_ids[2];
    EXPECT_TRUE(std::regex_match(card_ids[3], std::regex("local:msg-1:local-[0-9a-f-]{36}"))) << card_ids[3];
}

TEST_F(McpEndpoint, AWaitingCallNeverDelaysAPing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    set_turn_tool_road([&](const TurnToolCall&) {
        entered = true;
        released.wait();
        return json{{"content", json::array({{{"type", "text"}, {"text", "answered"}}})}, {"isError", false}};
    });
    TurnBridge turn = open({tool_named("card_tool", "client")}, std::nullopt);
    auto waiting = std::async(std::launch::async, [&] { return tools_call(turn.url(), "card_tool", json::object()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(entered);
    EXPECT_EQ(rpc(turn.url(), {{"id", 9}, {"method", "ping"}})["result"], json::object());
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the card still waits";
    release.set_value();
    EXPECT_EQ(waiting.get()["content"][0]["text"], "answered");
}

TEST_F(McpEndpoint, AThrowingRoadIsAnErrorResultAndReleasesTheMark) {
    std::atomic<int> marked{0};
    std::atomic<int> released{0};
    std::atomic<int> asked_for_input{0};
    CallHooks hooks;
    hooks.tool_started = [&](platform::AppHandle*, const std::string& message_id) -> std::function<void()> {
        EXPECT_EQ(message_id, "msg-1");
        ++marked;
        return [&] { ++released; };
    };
    hooks.request_input = [&](platform::AppHandle*, const std::string&) { ++asked_for_input; };
    set_call_hooks(std::move(hooks));
    set_turn_tool_road([](const TurnToolCall&) -> json { throw std::runtime_error("road broke"); });
    TurnBridge turn = open({tool_named("client_tool", "client")}, kClaudePageBytes, "a note");

    const json result = tools_call(turn.url(), "client_tool", json::object());
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], R"({"error":"tool call failed: road broke"})");
    EXPECT_EQ(result["content"][1]["text"], "a note");
    EXPECT_EQ(marked.load(), 1);
    EXPECT_EQ(released.load(), 1) << "the running-tool mark is let go";
    EXPECT_EQ(asked_for_input.load(), 1);
}

// The quit stops the bridge while a server tool still runs: the turn ends at
// once, the late answer emits and records nothing, nothing new connects.
// In a child process, since the bridge is the process's own.
TEST_F(McpEndpoint, ShutdownEndsTurnsAndStopsTheServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto scenario = [this]() -> std::string {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> entered{false};
        TurnOptions options;
        options.message_id = "msg-quit";
        options.tools = {tool_named("slow", "server")};
        options.server_tool =
            std::make_shared<const ServerToolHandler>([&](std::string_view, const json&) -> ToolOutcome {
                entered = true;
                released.wait();
                return {"late answer", false};
            });
        TurnBridge turn = bridge->begin_turn(std::move(options));
        auto running = std::async(std::launch::async, [&] { return post_text(turn.url(), json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "slow"}}}}.dump()); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!entered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!entered) return "the call never started";

        auto stopping = std::async(std::launch::async, [] { McpBridge::shutdown(std::chrono::seconds(120)); });
        const auto ended = [&] {
            std::lock_guard lock(turn.state()->mutex);
            return !turn.state()->route.has_value();
        };
        while (!ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended()) return "the turn did not end";
        if (stopping.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            return "the shutdown did not wait for the running call";
        release.set_value();
        const auto [status, body] = running.get();
        if (status != 200 || json::parse(body, nullptr, false)["result"]["content"][0]["text"] != "late answer")
            return "the running call got no answer: " + body;
        stopping.get();
        if (!turn.recorded_calls().empty()) return "a call was recorded after the quit";
        for (const auto& chunk : chunks()) {
            if (json::parse(chunk)["type"] != "tool_use_start") return "emitted after the quit: " + chunk;
        }
        if (post_text(turn.url(), R"({"id":2,"method":"ping"})").first != -1) return "the server still answers";
        return {};
    };
    EXPECT_EXIT(
        {
            const std::string failure = scenario();
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(McpEndpoint, PagingOverTheEndpoint) {
    TurnBridge turn = open({tool_named("big", "server")});
    const json first = tools_call(turn.url(), "big", json::object());
    const std::string text = first["content"][0]["text"];
    const std::regex trailer(
        R"re(\n\n\[This result continues: 18000 more characters\. Call read_more with \{"cursor":"([0-9a-f]{12})"\} to read the next part before you act on it\.\]$)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, trailer)) << text.substr(12000);
    EXPECT_EQ(text.find('\n'), 12000u);
    const std::string cursor = match[1];
    const json second = tools_call(turn.url(), "read_more", {{"cursor", cursor}});
    const std::string second_text = second["content"][0]["text"];
    std::smatch next;
    ASSERT_TRUE(std::regex_search(second_text, next,
                                  std::regex(R"re(continues: 6000 more characters.*"cursor":"([0-9a-f]{12})")re")));
    const json third = tools_call(turn.url(), "read_more", {{"cursor", next[1].str()}});
    EXPECT_EQ(third["content"][0]["text"], std::string(6000, 'x'));
    EXPECT_EQ(third["isError"], false);
    const json again = tools_call(turn.url(), "read_more", {{"cursor", cursor}});
    EXPECT_EQ(again["isError"], true);
    EXPECT_EQ(again["content"][0]["text"], "{\"error\":\"no unread result for cursor \\\"" + cursor + "\\\"\"}");
    EXPECT_EQ(tools_call(turn.url(), "read_more", json::object())["content"][0]["text"],
              R"({"error":"no unread result for cursor \"\""})");
}

TEST_F(McpEndpoint, TheSdkClientHoldsASession) {
    if (!shell_output("command -v node")) GTEST_SKIP() << "node is not installed";
    const std::filesystem::path client_dir = std::filesystem::path(TAVIK_TEST_DATA_DIR) / ".." / "mcp_client";
    if (!std::filesystem::exists(client_dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        GTEST_SKIP() << "tests/mcp_client has no node_modules (scripts/setup installs them)";
    }
    TurnBridge turn = open({tool_named("echo_text", "server"), tool_named("show_frame", "server")}, std::nullopt);
    const auto out = shell_output("node " + shell_quote((client_dir / "session.mjs").string()) + " " +
                                  shell_quote(turn.url()) + " 2>&1");
    ASSERT_TRUE(out) << "the client failed";
    const json seen = json::parse(*out, nullptr, false);
    ASSERT_FALSE(seen.is_discarded()) << *out;
    EXPECT_EQ(seen["server"], (json{{"name", "tavik"}, {"version", "0.80.0"}}));
    EXPECT_EQ(seen["tools"], (json{"echo_text", "show_frame"}));
    EXPECT_EQ(seen["textCall"]["content"][0]["text"], R"({"echo":{"text":"hello"}})");
    ASSERT_EQ(seen["imageCall"]["content"].size(), 2u) << seen["imageCall"];
    EXPECT_EQ(seen["imageCall"]["content"][1], (json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBO"}}));
    EXPECT_EQ(seen["unknownMethod"]["code"], -32601);
    EXPECT_EQ(seen["ping"], true);
    bool initialized_202 = false, get_405 = false;
    for (const auto& exchange : seen["http"]) {
        if (exchange["method"] == "notifications/initialized") initialized_202 = exchange["status"] == 202;
        if (exchange["verb"] == "GET") get_405 = exchange["status"] == 405;
    }
    EXPECT_TRUE(initialized_202) << seen["http"];
    EXPECT_TRUE(get_405) << seen["http"];
}

TEST(LoopbackPeerUid, OwnConnectionIsOurs) {
    httplib::Server server;
    std::atomic<long> seen_uid{-2};
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        const auto uid = utils::loopback_peer_uid(request.remote_addr, static_cast<std::uint16_t>(request.remote_port),
                                                  request.local_addr, static_cast<std::uint16_t>(request.local_port));
        seen_uid = uid ? static_cast<long>(*uid) : -1;
        response.set_content("ok", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    const auto response = client.Get("/");
    server.stop();
    serving.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(seen_uid.load(), static_cast<long>(::geteuid()));
    EXPECT_FALSE(utils::loopback_peer_uid("127.0.0.1", 1, "127.0.0.1", 2));
    EXPECT_FALSE(utils::loopback_peer_uid("not an address", 1, "127.0.0.1", 2));
}

// A dual-stack client (an IPv6 socket reaching 127.0.0.1 IPv4-mapped) is
// still the user's own.
TEST(LoopbackPeerUid, DualStackClientIsOurs) {
    httplib::Server server;
    std::atomic<long> seen_uid{-2};
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        const auto uid = utils::loopback_peer_uid(request.remote_addr, static_cast<std::uint16_t>(request.remote_port),
                                                  request.local_addr, static_cast<std::uint16_t>(request.local_port));
        seen_uid = uid ? static_cast<long>(*uid) : -1;
        response.set_content("ok", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });

    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = false;
    if (fd >= 0) {
        const int v6only = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<std::uint16_t>(port));
        to.sin6_addr.s6_addr[10] = 0xff;
        to.sin6_addr.s6_addr[11] = 0xff;
        to.sin6_addr.s6_addr[12] = 127;
        to.sin6_addr.s6_addr[15] = 1;
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    std::string answer;
    if (connected) {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[512];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
        }
    }
    if (fd >= 0) ::close(fd);
    server.stop();
    serving.join();
    if (!connected) GTEST_SKIP() << "no IPv6 socket reaching IPv4-mapped loopback here";
    ASSERT_TRUE(answer.ends_with("ok")) << answer;
    EXPECT_EQ(seen_uid.load(), static_cast<long>(::geteuid()));
}

}  // namespace
}  // namespace tavik::local_agent::mcp
