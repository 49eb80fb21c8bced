// The page's hand-over of a hosted agent's client tool call, through the
// command table as the page calls it, against the product-server stand-in:
// the answer, the one submission under the call's id, a failed submission
// that keeps what the tool did, and the two command names answering alike.

#include "commands/agent_tool_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/product_server/stand_in.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace agent_tool_calls_test {

using Json = nlohmann::json;

constexpr const char* kCommandNames[] = {"agent_execute_client_tool", "agent_execute_client_tool_cmd"};

class ClientToolCallCommands : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        if (HasFatalFailure()) return;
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
        app_.managed().manage(client_);
        auto registered = register_tool_call_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
    }

    std::string call(const std::string& command, const std::string& tool_call_id, const std::string& tool,
                     const Json& arguments) {
        const Json args{{"sessionId", "sess-1"}, {"toolCallId", tool_call_id}, {"name", tool}, {"arguments", arguments}};
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::vector<test::HttpRequest> submissions() const { return sent("POST", "/v0/agent/chat/tool_result"); }
    std::size_t track_count() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto project = co_await state_->project.project.read();
            co_return project->sequences.front().tracks.size();
        }());
    }
    std::size_t undo_entries() {
        return runtime::block_on([&]() -> runtime::Task<std::size_t> {
            auto stack = co_await state_->project.undo.lock();
            co_return stack->size();
        }());
    }

    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ClientToolCallCommands, AnUnknownToolAnswersAnErrorResultSubmittedOnce) {
    const std::size_t tracks = track_count();
    std::vector<std::string> answers;
    for (const char* command : kCommandNames) {
        SCOPED_TRACE(command);
        const std::string id = std::string("call-") + command;
        const std::size_t before = submissions().size();
        answers.push_back(call(command, id, "no_such_tool", Json::object()));
        // The record's own member order: the result text, then the flag.
        EXPECT_EQ(answers.back(), R"(json:{"result":"{\"error\":\"unknown tool: no_such_tool\"}","isError":true})");
        const std::vector<test::HttpRequest> sent_now = submissions();
        ASSERT_EQ(sent_now.size(), before + 1);
        const Json body = Json::parse(sent_now.back().body);
        EXPECT_EQ(body.at("session_id"), "sess-1");
        EXPECT_EQ(body.at("tool_call_id"), id);
        EXPECT_EQ(body.at("result"), R"({"error":"unknown tool: no_such_tool"})");
        EXPECT_EQ(body.at("is_error"), true);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(track_count(), tracks);
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(ClientToolCallCommands, AFailedSubmissionIsTheCommandsErrorAndTheEditStays) {
    std::vector<std::string> answers;
    std::size_t tracks = track_count();
    for (const char* command : kCommandNames) {
        SCOPED_TRACE(command);
        const std::size_t before = submissions().size();
        stand_in_.script("POST", "/v0/agent/chat/tool_result", {server::test_support::raw_reply(500, "{}")});
        const std::string answered = call(command, std::string("call-add-") + command, "add_track",
                                          Json{{"track_type", "audio"}});
        ASSERT_TRUE(answered.starts_with("error:")) << answered;
        const Json error = Json::parse(answered.substr(6));
        EXPECT_EQ(error.at("code"), "Internal") << error;
        const std::string details = error.at("details").get<std::string>();
        EXPECT_TRUE(details.starts_with("submit_tool_result: ")) << details;
        answers.push_back(details);

        // The submission was tried once, and the track the tool added is
        // still there, its undo step too.
        EXPECT_EQ(submissions().size(), before + 1);
        EXPECT_EQ(track_count(), ++tracks);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(undo_entries(), 2u);
    bool heard = false;
    for (const auto& e : app_.emitted()) heard = heard || e.event == "sequence-updated";
    EXPECT_TRUE(heard);
}

}  // namespace agent_tool_calls_test
}  // namespace tavik::commands::agent_tools
