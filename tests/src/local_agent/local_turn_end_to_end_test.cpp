// One Claude Code chat turn through the runner with this build's own
// endpoint and driver: the stand-in `claude` (support/fake_agents/claude)
// lists the turn's tools on the loopback endpoint the runner opened and
// answers; the runner remembers its session and records the turn on the
// product-server stand-in.

#include <gtest/gtest.h>

#include "local_agent/runtime.hpp"
#include "server/agent_turns.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LocalTurnEndToEnd : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        fs::create_directories(scratch_.path() / "bin");
        fs::create_symlink(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude",
                           scratch_.path() / "bin" / "claude");
        path_.emplace("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin");
    }

    std::vector<json> log_lines() const {
        std::vector<json> lines;
        const std::string text = test::read_text(scratch_.path() / "log.jsonl");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(json::parse(text.substr(start, end - start)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    test::ScratchDir scratch_{"local-turn-e2e"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    test::ScopedEnv log_{"FAKE_CLAUDE_LOG", (scratch_.path() / "log.jsonl").string()};
    test::ScopedEnv scenario_{"FAKE_CLAUDE_SCENARIO", (scratch_.path() / "scenario.json").string()};
    std::optional<test::ScopedEnv> path_;
};

TEST_F(LocalTurnEndToEnd, TheAgentSeesTheTurnsToolsAndTheTurnIsRemembered) {
    test::write_text(
        scratch_.path() / "scenario.json",
        json{{"steps", {{{"mcp", "tools/list"}}, {{"text", "Listed."}}, {{"result", {{"session_id", "claude-e2e"}}}}}}}
            .dump());
    auto request = server::agent::AgentChatStreamRequest::from_value(json{{"message", "cut the intro"},
                                                                          {"session_id", "sess-e2e"},
                                                                          {"model", "local:claude"},
                                                                          {"assistant_message_id", "m-e2e"}})
                       .value();
    auto guard = server::agent::turn::try_claim_agent_turn(std::string("sess-e2e"), std::string("m-e2e"));
    ASSERT_TRUE(guard);
    auto scoped = guard->scope(run_local_turn(nullptr, *client_, nullptr, LocalProvider::Claude, std::move(request)));
    auto ended = runtime::block_on(std::move(scoped));
    ASSERT_TRUE(ended) << ended.error().to_string();

    std::optional<json> answer;
    std::optional<json> first_message;
    for (const auto& line : log_lines()) {
        if (line.contains("failed")) ADD_FAILURE() << line.dump();
        if (line.contains("mcp_answer")) answer = line["mcp_answer"];
        if (line.contains("stdin") && !first_message) first_message = line["stdin"];
    }
    ASSERT_TRUE(answer) << "the stand-in reached the turn's endpoint";
    std::vector<std::string> names;
    for (const auto& tool : (*answer)["result"]["tools"]) names.push_back(tool.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "timeline_read"), names.end())
        << "the server turn's tool: " << answer->dump();
    ASSERT_TRUE(first_message);
    EXPECT_NE(first_message->dump().find("cut the intro"), std::string::npos) << first_message->dump();

    EXPECT_EQ(resume_id(LocalProvider::Claude, "sess-e2e"), "claude-e2e");
    const auto records = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(records.size(), 1u);
    const json recorded = json::parse(records[0].body);
    EXPECT_EQ(recorded["content"], "Listed.");
    EXPECT_EQ(recorded["provider"], "claude");
    EXPECT_EQ(recorded["session_id"], "sess-e2e");
}

}  // namespace
}  // namespace tavik::local_agent
