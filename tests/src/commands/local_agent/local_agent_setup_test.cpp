// The local agent setup commands as the page calls them: install, sign-in,
// sign-out, the code prompt and the model lists, against the stand-in
// `claude` on a temporary PATH, a loopback release host and the product
// server stand-in.

#include "commands/local_agent/setup.hpp"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "commands/local_agent/generation_models.hpp"
#include "local_agent/install.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/shell_command.hpp"
#include "subscription_runtime/provider_endpoints.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;

std::string setup_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LocalAgentSetupCommands : public ServerCommandFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(subscription_runtime::provider_endpoints().auth_origin, "http://127.0.0.1:9");
        {
            // The binder's own words when a command does not fit its row.
            ipc::CommandDispatcher probe;
            auto bound = local_agent::register_commands(probe);
            ASSERT_TRUE(bound) << bound.error().to_string();
        }
        start(&local_agent::register_commands);
        fs::create_directories(bin());
        fs::create_symlink(fs::canonical(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude"),
                           bin() / "claude");
    }
    void TearDown() override {
        ::tavik::local_agent::install::replace_pins(std::nullopt);
        ServerCommandFixture::TearDown();
    }
    fs::path bin() const { return scratch_.path() / "bin"; }
    fs::path log() const { return scratch_.path() / "claude.log"; }
    void configure() {
        test::HttpReply reply;
        reply.body = nlohmann::json{{"enabled", true}, {"client_id", "client-1"}, {"models", nlohmann::json::array()}}.dump();
        reply.content_type = "application/json";
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply});
    }
    // The pid the stand-in logged for its `auth login`, once it has.
    std::optional<int> login_pid() {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(log());
            for (std::string line; std::getline(in, line);) {
                if (line.find("\"login\"") == std::string::npos) continue;
                const auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (parsed.is_object() && parsed.contains("pid")) return parsed["pid"].get<int>();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // Starts a call without waiting for its answer.
    ipc::testing::Recorder begin(std::string command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return recorder;
    }

    test::ScopedEnv origin_{"TAVIK_PROVIDER_AUTH_ORIGIN", "http://127.0.0.1:9"};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "no-codex").string()};
    test::ScopedEnv home_{"HOME", (scratch_.path() / "home").string()};
    test::ScopedEnv path_{"PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin"};
    test::ScopedEnv log_{"FAKE_CLAUDE_LOG", (scratch_.path() / "claude.log").string()};
};

TEST_F(LocalAgentSetupCommands, InstallDownloadsThePinnedRuntimeWithProgressEvents) {
    const fs::path work = scratch_.path() / "release";
    fs::create_directories(work);
    const auto made = test::shell_output("cd " + test::shell_quote(work.string()) +
                                         " && printf '#!/bin/sh\\n' > claude-x && tar czf claude.tar.gz claude-x && "
                                         "sha256sum claude.tar.gz");
    ASSERT_TRUE(made);
    const std::string archive = setup_read(work / "claude.tar.gz");
    test::LoopbackHttpServer host;
    test::HttpReply reply;
    reply.body = archive;
    host.get("/claude.tar.gz", reply);
    ::tavik::local_agent::install::PinTable pins;
    pins.claude = {host.url("/claude.tar.gz"), made->substr(0, 64), archive.size(), "claude-x"};
    ::tavik::local_agent::install::replace_pins(pins);

    EXPECT_EQ(call("local_agent_install", {{"provider", "claude"}}), "json:null");
    const fs::path program = scratch_.path() / "data/tavik/runtimes/claude/2.1.295/claude";
    EXPECT_TRUE(fs::is_regular_file(program));
    std::vector<nlohmann::json> events;
    for (const auto& sent : app_.emitted()) {
        if (sent.event == "local-agent-install-progress") events.push_back(sent.payload);
    }
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events.front(), (nlohmann::json{{"provider", "claude"}, {"phase", "downloading"}, {"received", 0},
                                              {"total", archive.size()}}));
    EXPECT_EQ(events.back(), (nlohmann::json{{"provider", "claude"}, {"phase", "installing"},
                                             {"received", archive.size()}, {"total", archive.size()}}));
    // Installed already: answered without a download.
    EXPECT_EQ(call("local_agent_install", {{"provider", "claude"}}), "json:null");
    EXPECT_EQ(host.hits("/claude.tar.gz"), 1U);

    EXPECT_EQ(call("local_agent_install", {{"provider", "codex"}}), "json:null");
    EXPECT_FALSE(fs::exists(scratch_.path() / "data/tavik/runtimes/codex")) << "nothing installed for codex";
    EXPECT_EQ(call("local_agent_install", {{"provider", "gemini"}}), error(std::string(::tavik::local_agent::kGeminiRefusal)));
    EXPECT_EQ(call("local_agent_install", {{"provider", "other"}}).rfind("error:", 0), 0U);
}

TEST_F(LocalAgentSetupCommands, ACancelledClaudeSignInEndsItsChild) {
    auto first = begin("local_agent_login", {{"provider", "claude"}});
    const auto pid = login_pid();
    ASSERT_TRUE(pid) << setup_read(log());
    EXPECT_EQ(call("local_agent_login", {{"provider", "claude"}}), error("Claude Code sign-in is already in progress"));
    EXPECT_EQ(call("local_agent_cancel_login", {{"provider", "claude"}}), "json:null");
    EXPECT_EQ(ipc::testing::show(first.wait()), error("CLAUDE_LOGIN_CANCELLED"));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid))) << "killed and reaped";
    EXPECT_NE(::kill(*pid, 0), 0);

    // Ended: the next sign-in starts normally; a cancel with none running
    // has no effect on it.
    EXPECT_EQ(call("local_agent_cancel_login", {{"provider", "claude"}}), "json:null");
    {
        test::ScopedEnv fails("FAKE_CLAUDE_LOGIN", "fail");
        EXPECT_EQ(call("local_agent_login", {{"provider", "claude"}}),
                  error("Complete sign-in in Claude Code, then reconnect in Tavik"));
    }
    test::ScopedEnv succeeds("FAKE_CLAUDE_LOGIN", "ok");
    EXPECT_EQ(call("local_agent_login", {{"provider", "claude"}, {"locale", nullptr}}),
              R"(json:{"ok":true,"detail":null})");
    // The sign-in belongs to the app's own profile.
    EXPECT_NE(setup_read(log()).find((scratch_.path() / "data/tavik/claude-code").string()), std::string::npos);

    EXPECT_EQ(call("local_agent_login", {{"provider", "gemini"}}), error(std::string(::tavik::local_agent::kGeminiRefusal)));
    EXPECT_EQ(call("local_agent_cancel_login", {{"provider", "gemini"}}), "json:null");
    EXPECT_EQ(call("local_agent_submit_code", {{"code", "ABCD-1234"}}), error("no sign-in is waiting for a code"));
    test::ScopedEnv nothing("PATH", (scratch_.path() / "empty").string());
    EXPECT_EQ(call("local_agent_login", {{"provider", "claude"}}), error("claude is not set up"));
    EXPECT_EQ(call("local_agent_logout", {{"provider", "claude"}}), error("claude is not installed"));
}

TEST_F(LocalAgentSetupCommands, ClaudeSignOutAnswersTheProgramsOwnWords) {
    const struct {
        const char* exit;
        const char* out;
        const char* err;
        const char* answer;
    } cases[] = {
        {"0", "bye\n", "", R"({"ok":true,"detail":null})"},
        {"1", "Not logged in\n", "  \n", R"({"ok":false,"detail":"Not logged in"})"},
        {"1", "ignored\n", " no session \n", R"({"ok":false,"detail":"no session"})"},
        {"2", "", "", R"({"ok":false,"detail":""})"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv exit("FAKE_CLAUDE_LOGOUT_EXIT", c.exit);
        test::ScopedEnv out("FAKE_CLAUDE_LOGOUT_OUT", c.out);
        test::ScopedEnv err("FAKE_CLAUDE_LOGOUT_ERR", c.err);
        EXPECT_EQ(call("local_agent_logout", {{"provider", "claude"}}), std::string("json:") + c.answer) << c.out;
    }
    EXPECT_TRUE(fs::is_directory(scratch_.path() / "data/tavik/claude-code")) << "the profile stays";
    EXPECT_EQ(call("local_agent_logout", {{"provider", "gemini"}}), error(std::string(::tavik::local_agent::kGeminiRefusal)));
    sign_in();
    configure();
    EXPECT_EQ(call("local_agent_logout", {{"provider", "codex"}}), R"(json:{"ok":true,"detail":null})")
        << "no active account: nothing to sign out";
}

TEST_F(LocalAgentSetupCommands, ModelListsComeFromTheirSources) {
    const fs::path scenario = scratch_.path() / "models.json";
    const nlohmann::json reply = {
        {"models",
         {{{"value", "default"}, {"resolvedModel", "claude-opus-4"}},
          {{"value", "opus"}, {"resolvedModel", "claude-opus-4"}, {"displayName", "Opus"},
           {"description", "Most capable"}, {"supportedEffortLevels", {"low", "high", 3}}},
          {{"value", "opus-again"}, {"resolvedModel", "claude-opus-4"}},
          {{"value", "haiku"}}}}};
    std::ofstream(scenario) << nlohmann::json{{"steps",
                                               {{{"raw", "not json"}},
                                                {{"emit", {{"type", "system"}}}},
                                                {{"emit", {{"type", "control_response"},
                                                           {"response", {{"response", reply}}}}}}}}}
                                   .dump();
    test::ScopedEnv scripted("FAKE_CLAUDE_SCENARIO", scenario.string());
    EXPECT_EQ(call("local_agent_models", {{"provider", "claude"}}),
              R"(json:[{"id":"claude-opus-4","label":"Opus","description":"Most capable","is_default":true,)"
              R"("effort_levels":["low","high"],"default_effort":null},)"
              R"({"id":"haiku","label":"haiku","description":"","is_default":false,"effort_levels":[],)"
              R"("default_effort":null}])");

    std::ofstream(scenario) << nlohmann::json{{"steps", {{{"raw", "only this"}}, {{"exit", 0}}}}}.dump();
    EXPECT_EQ(call("local_agent_models", {{"provider", "claude"}}), error("claude exited before listing its models"));

    EXPECT_EQ(call("local_agent_models", {{"provider", "gemini"}}), error(std::string(::tavik::local_agent::kGeminiRefusal)));
    sign_in();
    configure();
    EXPECT_EQ(call("local_agent_models", {{"provider", "codex"}}), "json:[]") << "no active subscription account";
    EXPECT_TRUE(requests("GET", "/v0/agent/subscription-runtime/catalog").empty());

    test::ScopedEnv nothing("PATH", (scratch_.path() / "empty").string());
    EXPECT_EQ(call("local_agent_models", {{"provider", "claude"}}), error("local_agent_not_installed: claude"));
}

}  // namespace
}  // namespace tavik::commands::testing
