// What local turns keep between turns and tell the tools inside a turn: the
// session's provider, the turn folders, the stored resume ids, the seed of
// a fresh conversation and the command-line briefing; and the provider
// types they are built on.

#include "local_agent/runtime_state.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "local_agent/external.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent {
namespace {

namespace fs = std::filesystem;
using server::agent::AgentHistoryTurn;

std::string state_file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LocalProviders, ModelIdsNameAProviderExactlyAndKeepTheModelWhole) {
    struct Case {
        const char* id;
        std::optional<LocalModelId> parsed;
    };
    const std::vector<Case> cases{
        {"local:claude", LocalModelId{LocalProvider::Claude, std::nullopt}},
        {"local:claude:opus", LocalModelId{LocalProvider::Claude, "opus"}},
        {"local:claude:", LocalModelId{LocalProvider::Claude, std::nullopt}},
        {"local:codex:gpt-5:mini", LocalModelId{LocalProvider::Codex, "gpt-5:mini"}},
        {"local:gemini", LocalModelId{LocalProvider::Gemini, std::nullopt}},
        {"local:", std::nullopt},
        {"local:Claude", std::nullopt},
        {"local:agy", std::nullopt},
        {"Local:claude", std::nullopt},
        {"claude", std::nullopt},
        {"local:claudex", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_model_id(c.id), c.parsed) << c.id;
    EXPECT_EQ(kGeminiRefusal.size(), 213u);
    EXPECT_TRUE(kGeminiRefusal.ends_with("no fallback was run."));
    EXPECT_EQ(folder_name(LocalProvider::Gemini), "agy");
}

TEST(LocalProviders, TheTwoJsonFormsReadAndTheStringIsWritten) {
    EXPECT_EQ(tavik::json::from_text<LocalProvider>(R"({"codex":null})").value(), LocalProvider::Codex);
    EXPECT_EQ(tavik::json::from_text<LocalProvider>(R"("gemini")").value(), LocalProvider::Gemini);
    for (const char* bad : {R"("agy")", R"({"claude":1})", R"({"claude":null,"codex":null})", R"({"agy":null})", "3"}) {
        EXPECT_FALSE(tavik::json::from_text<LocalProvider>(bad)) << bad;
    }
    auto unknown = tavik::json::from_text<LocalProvider>(R"({"agy":null})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().to_string().find("`claude`, `codex`, `gemini`"), std::string::npos)
        << unknown.error().to_string();
    EXPECT_EQ(nlohmann::json({{"provider", tavik::json::to_value(LocalProvider::Claude).value()}}).dump(),
              R"({"provider":"claude"})");
    EXPECT_EQ(tavik::json::to_text(LocalModel{"m", "M", "", false, {}, std::nullopt}).value(),
              R"({"id":"m","label":"M","description":"","is_default":false,"effort_levels":[],"default_effort":null})");
}

TEST(LocalAgentState, ToolValuesFollowTheirTaskOnly) {
    EXPECT_EQ(active_tool_session_id(), std::nullopt);
    EXPECT_EQ(provider_for_session("sess-state"), std::nullopt);
    auto seen = runtime::block_on(with_session_provider(
        "sess-state", []() -> runtime::Task<std::pair<std::optional<std::string>, std::optional<LocalProvider>>> {
            co_await runtime::sleep_for(std::chrono::milliseconds(1));
            co_return std::pair{active_tool_session_id(), active_tool_provider()};
        }()));
    EXPECT_EQ(seen.first, "sess-state");
    EXPECT_EQ(seen.second, std::nullopt) << "no local turn runs for the session";
    {
        const ProviderGuard guard("sess-state", LocalProvider::Claude);
        auto during = runtime::block_on(with_session_provider(
            "sess-state", []() -> runtime::Task<std::optional<LocalProvider>> { co_return active_tool_provider(); }()));
        EXPECT_EQ(during, LocalProvider::Claude);
    }
    EXPECT_EQ(provider_for_session("sess-state"), std::nullopt) << "the turn's end removes it";
    EXPECT_EQ(active_tool_session_id(), std::nullopt);
}

TEST(LocalAgentState, TurnFoldersLiveInTheConfigurationFolder) {
    test::ScratchDir config("local-agent-config");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    auto folder = runtime_dir(LocalProvider::Claude);
    ASSERT_TRUE(folder) << folder.error().to_string();
    EXPECT_EQ(*folder, config.path() / "tavik" / "local-agent" / "claude");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(resume_file(), config.path() / "tavik" / "local-agent" / "resume-ids.json");

    fs::create_directories(config.path() / "tavik" / "local-agent");
    std::ofstream(config.path() / "tavik" / "local-agent" / "agy") << "a file in the way";
    auto blocked = runtime_dir(LocalProvider::Gemini);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().to_string().starts_with("io error: ")) << blocked.error().to_string();
}

TEST(LocalAgentState, ResumeIdsAreKeyedByProviderAndWrittenWhole) {
    test::ScratchDir dir("resume-ids");
    const fs::path file = dir.path() / "resume-ids.json";
    {
        ResumeIds ids(file);
        EXPECT_EQ(ids.get(LocalProvider::Claude, "s1"), std::nullopt);
        ids.remember(LocalProvider::Claude, "s1", "claude-session-a");
        ids.remember(LocalProvider::Claude, "s1", "claude-session-b");
        ids.remember(LocalProvider::Gemini, "s2", "g");
        EXPECT_EQ(ids.get(LocalProvider::Claude, "s1"), "claude-session-b");
        EXPECT_EQ(ids.get(LocalProvider::Codex, "s1"), std::nullopt);
    }
    EXPECT_EQ(state_file_text(file), R"({"agy:s2":"g","claude:s1":"claude-session-b"})");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "resume-ids.json") << "no temporary is left behind";
    }
    ResumeIds reread(file);
    EXPECT_EQ(reread.get(LocalProvider::Claude, "s1"), "claude-session-b");

    for (const char* broken : {"[1,2]", R"({"claude:s1":5})", "not json"}) {
        std::ofstream(file, std::ios::trunc) << broken;
        ResumeIds ids(file);
        EXPECT_EQ(ids.get(LocalProvider::Claude, "s1"), std::nullopt) << broken;
        ids.remember(LocalProvider::Claude, "s3", "c");
        EXPECT_EQ(state_file_text(file), R"({"claude:s3":"c"})") << "replaced, not merged: " << broken;
    }
    ResumeIds memory_only(std::nullopt);
    memory_only.remember(LocalProvider::Claude, "s", "kept");
    EXPECT_EQ(memory_only.get(LocalProvider::Claude, "s"), "kept");
}

AgentHistoryTurn seed_history_turn(std::string role, std::string content) {
    AgentHistoryTurn turn;
    turn.role = std::move(role);
    turn.content = std::move(content);
    return turn;
}

TEST(LocalAgentSeed, EarlierTurnsAreToldBeforeTheMessage) {
    EXPECT_EQ(seeded_message({}, "hi"), std::nullopt);
    EXPECT_EQ(seeded_message({seed_history_turn("user", "  cut it \n")}, "cut it"), std::nullopt)
        << "the only turn is the message being sent";
    EXPECT_EQ(seeded_message({seed_history_turn("user", "first"), seed_history_turn("assistant", "done\n"),
                              seed_history_turn("user", " ")},
                             " next "),
              "Earlier in this conversation:\nuser: first\nassistant: done\n\nThe user now says:\n next ");

    std::vector<AgentHistoryTurn> many;
    for (int i = 0; i < 25; ++i) {
        many.push_back(seed_history_turn("user", "turn " + std::to_string(i)));
        many.push_back(seed_history_turn("assistant", "   "));
    }
    many.push_back(seed_history_turn("assistant", std::string(3000, 'x')));
    const auto seed = seeded_message(many, "now");
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->find("turn 5\n"), std::string::npos);
    EXPECT_NE(seed->find("user: turn 6\n"), std::string::npos) << "the last 20 non-blank turns";
    EXPECT_NE(seed->find("assistant: " + std::string(2000, 'x') + "\n\n"), std::string::npos) << "cut to 2000";
    EXPECT_EQ(seed->find(std::string(2001, 'x')), std::string::npos);
}

TEST(LocalAgentSeed, TheCommandLineBriefing) {
    EXPECT_EQ(external::briefing("Be brief.", "Two clips."),
              "# How Tavik works with its agent\n\nBe brief.\n\n# This project now\n\nTwo clips.\n");
    EXPECT_TRUE(external::briefing("p", "").ends_with("# This project now\n\n\n"));
}

}  // namespace
}  // namespace tavik::local_agent
