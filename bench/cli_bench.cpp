// The command-line client's two round trips, as a process a script starts,
// against curl posting the same request: `tavik status` (its liveness check
// included) and `tavik call` of a tool at a session's MCP address. Both
// sides talk to the same loopback stand-ins in this run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "support/raw_http_peer.hpp"
#include "tavik-control/wire.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string http_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

json request_body(const std::string& raw) {
    const auto at = raw.find("\r\n\r\n");
    return at == std::string::npos ? json() : json::parse(raw.substr(at + 4), nullptr, false);
}

// The program's standard output; empty when it did not exit 0.
std::string output_of(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

struct Stand {
    fs::path home;
    tavik::test::RawHttpPeer control{[](const std::string& raw) {
        const json request = request_body(raw);
        if (request.value("method", "") != "status") return http_answer(R"({"id":1,"jsonrpc":"2.0","error":{"code":-32601,"message":"no"}})");
        return http_answer(R"({"id":1,"jsonrpc":"2.0","result":{"pid":7,"sessions":[],"version":"0.1.0"}})");
    }};
    tavik::test::RawHttpPeer session{[](const std::string& raw) {
        const json request = request_body(raw);
        const json arguments = request["params"]["arguments"];
        return http_answer(json{{"id", 1}, {"jsonrpc", "2.0"},
                                {"result", {{"content", {{{"type", "text"}, {"text", arguments.dump()}}}}, {"isError", false}}}}
                               .dump());
    }};

    Stand() {
        std::string pattern = (fs::temp_directory_path() / "tavik-cli-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::unsetenv("TAVIK_APP_BIN");
        ::unsetenv("TAVIK_APP_ID");
        ::unsetenv("TAVIK_SESSION");
        const fs::path data = home / "data" / "tavik";
        fs::create_directories(data);
        ::chmod(data.c_str(), 0700);
        (void)tavik::control::Endpoint{control.port(), "bench-token", 7, "0.1.0"}.write(data);
        std::ofstream(data / "cli-sessions.json")
            << json{{"current", "s1"},
                    {"sessions", {{"s1", {{"mcp_url", "http://127.0.0.1:" + std::to_string(session.port()) + "/mcp/t"},
                                          {"project_id", "p"}}}}}}
                   .dump(2);
    }
    ~Stand() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

Stand& stand() {
    static Stand one;
    return one;
}

std::string url(std::uint16_t port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

std::vector<std::string> curl_status() {
    return {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-H",
            "Authorization: Bearer bench-token", "--data", R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})",
            url(stand().control.port(), "/control")};
}

std::vector<std::string> curl_call() {
    return {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "--data",
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"x":1},"name":"echo"}})",
            url(stand().session.port(), "/mcp/t")};
}

bool same_status(const std::string& tavik_out, const std::string& curl_out) {
    const json a = json::parse(tavik_out, nullptr, false);
    const json b = json::parse(curl_out, nullptr, false);
    return a.is_object() && b.is_object() && a.value("ok", false) && b.contains("result") && a["status"] == b["result"];
}

bool same_call(const std::string& tavik_out, const std::string& curl_out) {
    const json a = json::parse(tavik_out, nullptr, false);
    const json b = json::parse(curl_out, nullptr, false);
    if (!a.is_object() || !b.is_object() || !a.value("ok", false)) return false;
    const json text = json::parse(b["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
    return a["result"] == text && text == json{{"x", 1}};
}

void check_or_skip(benchmark::State& state, bool same) {
    if (!same) state.SkipWithError("tavik and curl did not give the same answer");
}

void tavik_status(benchmark::State& state) {
    check_or_skip(state, same_status(output_of({TAVIK_CLI_PROGRAM, "status"}), output_of(curl_status())));
    for (auto _ : state) {
        if (output_of({TAVIK_CLI_PROGRAM, "status"}).empty()) {
            state.SkipWithError("tavik status failed");
            break;
        }
    }
}

void curl_status_post(benchmark::State& state) {
    for (auto _ : state) {
        if (output_of(curl_status()).empty()) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

void tavik_call(benchmark::State& state) {
    check_or_skip(state, same_call(output_of({TAVIK_CLI_PROGRAM, "call", "echo", R"({"x":1})"}), output_of(curl_call())));
    for (auto _ : state) {
        if (output_of({TAVIK_CLI_PROGRAM, "call", "echo", R"({"x":1})"}).empty()) {
            state.SkipWithError("tavik call failed");
            break;
        }
    }
}

void curl_call_post(benchmark::State& state) {
    for (auto _ : state) {
        if (output_of(curl_call()).empty()) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(tavik_status)->Unit(benchmark::kMillisecond);
BENCHMARK(curl_status_post)->Unit(benchmark::kMillisecond);
BENCHMARK(tavik_call)->Unit(benchmark::kMillisecond);
BENCHMARK(curl_call_post)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"tavik_status", "curl_status_post", "tavik status / curl posting status", 2.0},
         {"tavik_call", "curl_call_post", "tavik call / curl posting tools/call", 1.5}});
}
