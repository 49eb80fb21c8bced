// A `tools/call` of a server tool through a local turn's loopback MCP
// endpoint (its guards, the JSON-RPC answer, the strict argument read, the
// server road with its record and chunks, the paging check) against a bare
// cpp-httplib server on the same loopback answering the same bytes. Both
// are asked by one keep-alive client; the server tool's handler answers at
// once, so what is timed is the endpoint's own cost. Target: at most 1.5×.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "interleaved_ratios.hpp"
#include "local_agent/mcp.hpp"

namespace {

using nlohmann::json;
namespace mcp = tavik::local_agent::mcp;

const std::string& call_body() {
    static const std::string body = json{{"jsonrpc", "2.0"},
                                         {"id", 1},
                                         {"method", "tools/call"},
                                         {"params",
                                          {{"name", "get_timeline"},
                                           {"arguments", {{"sequence", "main"}, {"detail", "clips"}}},
                                           {"_meta", {{"claudecode", {{"toolUseId", "toolu_bench"}}}}}}}}
                                        .dump();
    return body;
}

// A server answer of a typical size (about 2 KB of JSON).
const std::string& server_answer() {
    static const std::string text = [] {
        json clips = json::array();
        for (int i = 0; i < 24; ++i)
            clips.push_back({{"id", "clip-" + std::to_string(i)}, {"start", i * 48}, {"len", 48}});
        return json{{"clips", clips}, {"sequence", "main"}}.dump();
    }();
    return text;
}

struct Endpoint {
    std::unique_ptr<mcp::TurnBridge> turn;
    std::uint16_t port = 0;
    std::string path;
    std::string expected;  // the answer's bytes, which the reference serves too
};

Endpoint& endpoint() {
    static Endpoint made = [] {
        Endpoint e;
        auto bridge = mcp::McpBridge::instance();
        if (!bridge) {
            std::fprintf(stderr, "%s\n", bridge.error().c_str());
            std::exit(1);
        }
        mcp::TurnOptions options;
        options.message_id = "msg-bench";
        options.paging = mcp::kClaudePageBytes;
        options.tools = {{"get_timeline", "The timeline.",
                          json{{"type", "object"},
                               {"properties", {{"sequence", {{"type", "string"}}}, {"detail", {{"type", "string"}}}}},
                               {"required", {"sequence"}}},
                          "server"}};
        options.server_tool = std::make_shared<const mcp::ServerToolHandler>([](std::string_view, const json&) {
            return mcp::ToolOutcome{server_answer(), false};
        });
        e.turn = std::make_unique<mcp::TurnBridge>((*bridge)->begin_turn(std::move(options)));
        e.port = (*bridge)->port();
        e.path = e.turn->url().substr(e.turn->url().find("/mcp/"));
        httplib::Client client("127.0.0.1", e.port);
        const auto response = client.Post(e.path, call_body(), "application/json");
        if (!response || response->status != 200) {
            std::fprintf(stderr, "the endpoint did not answer\n");
            std::exit(1);
        }
        e.expected = response->body;
        e.turn->end_turn();  // drop the warm-up's record; the route goes too
        return e;
    }();
    return made;
}

struct Reference {
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

Reference& reference() {
    static Reference* made = [] {
        auto* r = new Reference();
        const std::string answer = endpoint().expected;
        r->server.Post(".*", [answer](const httplib::Request& request, httplib::Response& response) {
            if (request.body != call_body()) {
                response.status = 400;
                return;
            }
            response.set_content(answer, "application/json");
        });
        r->port = r->server.bind_to_any_port("127.0.0.1");
        r->thread = std::thread([r] { r->server.listen_after_bind(); });
        r->thread.detach();
        return r;
    }();
    return *made;
}

// A fresh turn per run, so records do not pile up across iterations.
void BM_EndpointToolsCall(benchmark::State& state) {
    Endpoint& e = endpoint();
    auto bridge = mcp::McpBridge::instance();
    mcp::TurnOptions options;
    options.message_id = "msg-bench-run";
    options.paging = mcp::kClaudePageBytes;
    options.tools = {{"get_timeline", "The timeline.",
                      json{{"type", "object"},
                           {"properties", {{"sequence", {{"type", "string"}}}, {"detail", {{"type", "string"}}}}},
                           {"required", {"sequence"}}},
                      "server"}};
    options.server_tool = std::make_shared<const mcp::ServerToolHandler>([](std::string_view, const json&) {
        return mcp::ToolOutcome{server_answer(), false};
    });
    mcp::TurnBridge turn = (*bridge)->begin_turn(std::move(options));
    const std::string path = turn.url().substr(turn.url().find("/mcp/"));
    httplib::Client client("127.0.0.1", e.port);
    client.set_keep_alive(true);
    std::size_t calls = 0;
    for (auto _ : state) {
        const auto response = client.Post(path, call_body(), "application/json");
        if (!response || response->body != e.expected) {
            state.SkipWithError("the endpoint's answer differs");
            break;
        }
        // The records a turn keeps grow with it; a runner takes them as it goes.
        if (++calls % 1024 == 0) (*bridge)->take_recorded_calls("msg-bench-run");
    }
}

void BM_EchoServer(benchmark::State& state) {
    Reference& r = reference();
    httplib::Client client("127.0.0.1", r.port);
    client.set_keep_alive(true);
    for (auto _ : state) {
        const auto response = client.Post("/mcp/echo", call_body(), "application/json");
        if (!response || response->body != endpoint().expected) {
            state.SkipWithError("the echo server's answer differs");
            break;
        }
    }
}

BENCHMARK(BM_EndpointToolsCall)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_EchoServer)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_EndpointToolsCall", "BM_EchoServer", "loopback MCP tools/call / httplib echo", 1.5}});
}
