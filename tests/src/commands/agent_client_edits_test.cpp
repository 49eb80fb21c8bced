// The page's approved edit and its view of the project source, through the
// command table as the page calls them.

#include "commands/agent_client_edits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_model.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

using Json = nlohmann::json;

class AgentClientEdits : public ::testing::Test {
protected:
    void SetUp() override {
        types::MediaItem media;
        media.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
        media.file_name = "a.mp4";
        types::Sequence sequence = test::one_clip_sequence({.media = media.id, .width = 320, .height = 180, .fps = 25});
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->media_items = {media};
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
        }());
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        auto registered = register_client_edit_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
    }

    std::string call(std::string command, const Json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(AgentClientEdits, AnApprovedEditRunsStagedWithoutACallId) {
    std::vector<ToolCall> seen;
    ScopedToolRunner removing("remove_clips", [&](ToolCall c) -> runtime::Task<ToolOutcome> {
        seen.push_back(c);
        co_return ToolOutcome{R"({"ok":true})", false};
    });
    EXPECT_EQ(call("agent_apply_edit", Json{{"operation", "remove_clips"}, {"args", {{"clip_ids", {"a"}}}}}),
              "json:\"{\\\"ok\\\":true}\"");
    // A string is handed on as its quoted text, for the tool to refuse.
    call("agent_apply_edit", Json{{"operation", "remove_clips"}, {"args", "clip a"}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].staged_apply);
    EXPECT_FALSE(seen[0].ctx.tool_call_id.has_value());
    EXPECT_EQ(seen[0].args, R"({"clip_ids":["a"]})");
    EXPECT_EQ(seen[1].args, "\"clip a\"");
}

TEST_F(AgentClientEdits, AToolsErrorResultIsTheCommandsRejection) {
    const auto unknown = runtime::block_on(
        agent_apply_edit(&app_, std::make_shared<state::ProjectSession>(state_), "no_such_tool", Json::object()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), R"(Agent tool rejected: {"error":"unknown tool: no_such_tool"})");
    const std::string answered = call("agent_apply_edit", Json{{"operation", "no_such_tool"}, {"args", nullptr}});
    EXPECT_TRUE(answered.starts_with("error:")) << answered;
    EXPECT_NE(answered.find("unknown tool: no_such_tool"), std::string::npos) << answered;
    // Arguments sent as a JSON string reach the tool itself, which refuses
    // them in its own words; the clip stays.
    const std::string as_text = call("agent_apply_edit", Json{{"operation", "remove_clips"}, {"args", "clip a"}});
    ASSERT_TRUE(as_text.starts_with("error:")) << as_text;
    const Json refusal = Json::parse(as_text.substr(6));
    EXPECT_EQ(refusal.at("code"), "AgentToolRejected");
    const Json tool_error = Json::parse(refusal.at("details").get<std::string>());
    EXPECT_TRUE(tool_error.at("error").get<std::string>().starts_with("invalid args for remove_clips: ")) << tool_error;
    const std::size_t clips = runtime::block_on([&]() -> runtime::Task<std::size_t> {
        auto project = co_await state_->project.project.read();
        std::size_t count = 0;
        for (const auto& track : project->sequences.front().tracks) count += track.clips.size();
        co_return count;
    }());
    EXPECT_EQ(clips, 1u);
    // A missing operation does not read: no tool runs.
    EXPECT_TRUE(call("agent_apply_edit", Json{{"args", Json::object()}}).starts_with("error:"));
}

TEST_F(AgentClientEdits, TheSourceIsTheModelsTavikSource) {
    auto session = std::make_shared<state::ProjectSession>(state_);
    const auto model = runtime::block_on([&]() -> runtime::Task<Json> {
        auto project = co_await state_->project.project.read();
        co_return Json::parse(executor::project_model_answer(*project, 0).result);
    }());
    const std::string source = model.at("tavik_source");
    ASSERT_FALSE(source.empty());
    for (std::optional<double> focus : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{3.5}}) {
        const auto answered = runtime::block_on(agent_get_project_source(session, focus));
        ASSERT_TRUE(answered) << answered.error().to_string();
        EXPECT_EQ(*answered, source);
    }
    for (double bad : {-0.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
        const auto refused = runtime::block_on(agent_get_project_source(session, bad));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: get_project_model: focus_sec must be finite and >= 0");
    }
    EXPECT_EQ(call("agent_get_project_source", Json::object()), "json:" + Json(source).dump());
    EXPECT_TRUE(call("agent_get_project_source", Json{{"focusSec", -1}}).starts_with("error:"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools
