#pragma once
// What the command-line client's tests share: a private home whose data and
// output folders are the test's own, scripted loopback peers that answer as
// the control endpoint and a session's MCP address do, and the paths of the
// built program.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "sessions.hpp"
#include "support/raw_http_peer.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::test::build_paths {
extern const char* const cli_program;
extern const char* const cli_build_dir;
extern const char* const cmake_command;
}  // namespace tavik::test::build_paths

namespace tavik::test::cli {

namespace fs = std::filesystem;

// A whole HTTP answer, closed after the body.
inline std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline nlohmann::json request_body(const std::string& request) {
    const auto at = request.find("\r\n\r\n");
    if (at == std::string::npos) return nullptr;
    return nlohmann::json::parse(request.substr(at + 4), nullptr, false);
}

inline std::string rpc_result(const nlohmann::json& result) {
    return http_answer(200, nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", result}}.dump());
}

inline std::string rpc_error(std::int64_t code, const std::string& message, const std::string& hint) {
    return http_answer(200, nlohmann::json{{"id", 1},
                                           {"jsonrpc", "2.0"},
                                           {"error", {{"code", code}, {"message", message}, {"data", {{"hint", hint}}}}}}
                                .dump());
}

// A fresh home: XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME inside the scratch
// folder; TAVIK_APP_BIN, TAVIK_APP_ID, TAVIK_OUT_DIR and TAVIK_SESSION unset.
class CliHome : public ::testing::Test {
protected:
    CliHome()
        : scratch_("cli"),
          home_("HOME", (scratch_.path() / "home").string()),
          data_("XDG_DATA_HOME", (scratch_.path() / "home" / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (scratch_.path() / "run").string()),
          cache_("XDG_CACHE_HOME", (scratch_.path() / "home" / "cache").string()) {
        for (const char* name : {"TAVIK_APP_BIN", "TAVIK_APP_ID", "TAVIK_OUT_DIR", "TAVIK_SESSION"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::unsetenv(name);
        }
        fs::create_directories(scratch_.path() / "home");
        fs::create_directories(scratch_.path() / "run");
        ::chmod((scratch_.path() / "run").c_str(), 0700);
        data_dir_ = scratch_.path() / "home" / "data" / "tavik";
    }
    ~CliHome() override {
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    const fs::path& data_dir() const { return data_dir_; }
    fs::path scratch() const { return scratch_.path(); }
    tavik::cli::App app() const { return tavik::cli::App{data_dir_}; }

    void make_data_dir() {
        fs::create_directories(data_dir_);
        ::chmod(data_dir_.c_str(), 0700);
    }
    void plant_endpoint(std::uint16_t port, const std::string& token = "secret-token") {
        make_data_dir();
        ASSERT_TRUE((control::Endpoint{port, token, 4242, "0.1.0"}.write(data_dir_)));
    }
    void remember_session(const std::string& id, std::uint16_t mcp_port) {
        make_data_dir();
        auto registry = tavik::cli::Sessions::load(data_dir_);
        registry.remember(id, {"http://127.0.0.1:" + std::to_string(mcp_port) + "/mcp/tok", "p1"});
        ASSERT_TRUE(registry.save(data_dir_));
    }

private:
    ScratchDir scratch_;
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv runtime_;
    ScopedEnv cache_;
    std::vector<std::pair<std::string, std::string>> saved_;
    fs::path data_dir_;
};

// A control endpoint that answers by method; "status" answers by default.
class ScriptedControl {
public:
    using Handler = std::function<std::string(const nlohmann::json& request)>;
    explicit ScriptedControl(Handler handler = {})
        : handler_(std::move(handler)), peer_([this](const std::string& raw) {
              const nlohmann::json request = request_body(raw);
              if (handler_) {
                  if (std::string answer = handler_(request); !answer.empty()) return answer;
              }
              if (request.value("method", "") == "status") {
                  return rpc_result({{"pid", 4242}, {"sessions", nlohmann::json::array()}, {"version", "0.1.0"}});
              }
              return rpc_error(-32601, "unknown method " + request.value("method", ""), "tavik --help");
          }) {}
    std::uint16_t port() const { return peer_.port(); }
    std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> out;
        for (const auto& raw : peer_.requests()) out.push_back(request_body(raw));
        return out;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& request : requests()) out.push_back(request.value("method", ""));
        return out;
    }
    std::vector<std::string> raw() { return peer_.requests(); }

private:
    Handler handler_;
    RawHttpPeer peer_;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command line; its standard output and exit status.
struct Ran {
    std::string out;
    int code = -1;
};
inline Ran run_shell(const std::string& command) {
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return ran;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, got);
    const int status = ::pclose(pipe);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace tavik::test::cli
