// The hosted agent's client tool path against the product-server stand-in:
// the result submitted once under its id, "local:" ids kept local, a
// generated still uploaded to the chat with its media id merged, an upload
// failure that keeps the result, a cancel request gone once the call
// answered, and the session and its local agent carried by the call.

#include "agent/tools/client_tool.hpp"

#include <fstream>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "local_agent/active_providers.hpp"
#include "support/scratch_dir.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::commands::agent_tools {
namespace {

class AgentClientTools : public server::test_support::AgentRuntimeTest {
protected:
    Result<ClientToolExecutionResult> call(std::string tool_call_id, std::string name, nlohmann::json arguments) {
        return runtime::block_on(execute_client_tool_inner(app_, state_, client_, "sess-1", std::move(tool_call_id),
                                                           std::move(name), std::move(arguments)));
    }
    std::vector<test::HttpRequest> results() const { return sent("POST", "/v0/agent/chat/tool_result"); }
    std::vector<test::HttpRequest> uploads() const { return sent("POST", "/v0/agent/history/sess-1/media"); }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    test::ScratchDir scratch_{"agent-client-tools"};
};

TEST_F(AgentClientTools, SubmittedOnceUnderItsIdAndLocalIdsStayLocal) {
    std::string seen_args;
    ScopedToolRunner echo("scene_get", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        seen_args = call.args;
        co_return ToolOutcome{R"({"ok":true})", false};
    });
    auto answer = call("call-1", "scene_get", nlohmann::json::object());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, (ClientToolExecutionResult{R"({"ok":true})", false}));
    EXPECT_EQ(seen_args, "{}");
    EXPECT_EQ(*json::to_text(*answer), R"({"result":"{\"ok\":true}","isError":false})");
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].body, R"({"session_id":"sess-1","tool_call_id":"call-1","result":"{\"ok\":true}"})");

    auto unknown = call("call-2", "nope", nlohmann::json::object());
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is_error);
    EXPECT_EQ(results().size(), 2u);

    ASSERT_TRUE(call("local:abc", "scene_get", nlohmann::json::object()));
    EXPECT_EQ(results().size(), 2u);
}

TEST_F(AgentClientTools, AGeneratedStillJoinsTheChatOrStaysLocal) {
    const auto still = scratch_.path() / "still.png";
    std::ofstream(still, std::ios::binary) << "PNG";
    std::string produced = nlohmann::json{{"path", " " + still.string() + " "}, {"revised_prompt", "a cat"}, {"z", 1}}.dump();
    bool fail = false;
    ScopedToolRunner image("generate_image", [&](ToolCall) -> runtime::Task<ToolOutcome> {
        co_return ToolOutcome{produced, fail};
    });
    auto answer = call("call-img", "generate_image", nlohmann::json::object());
    ASSERT_TRUE(answer) << answer.error().to_string();
    const auto merged = nlohmann::json::parse(answer->result);
    EXPECT_EQ(merged.at("media_id"), "chat-media-1");
    EXPECT_EQ(merged.at("z"), 1);
    EXPECT_LT(answer->result.find("\"media_id\""), answer->result.find("\"path\""));  // key order
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].header("Content-Type").rfind("multipart/form-data", 0), 0u);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_NE(results()[0].body.find("chat-media-1"), std::string::npos);

    // The upload fails: the result is submitted as the tool made it.
    stand_in_.script("POST", "/v0/agent/history/{}/media", {server::test_support::raw_reply(500, "{}")});
    auto kept = call("call-img2", "generate_image", nlohmann::json::object());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->result, produced);
    EXPECT_EQ(results().size(), 2u);

    // An error outcome and a result without a path are never uploaded.
    fail = true;
    ASSERT_TRUE(call("call-img3", "generate_image", nlohmann::json::object()));
    fail = false;
    produced = R"({"path":"   "})";
    ASSERT_TRUE(call("call-img4", "generate_image", nlohmann::json::object()));
    EXPECT_EQ(uploads().size(), 2u);
    EXPECT_EQ(results().size(), 4u);

    EXPECT_EQ(merge_chat_media_id("[1]", nlohmann::json{{"media_id", "m"}}), "[1]");
    EXPECT_EQ(merge_chat_media_id(R"({"media_id":"old"})", nlohmann::json{{"media_id", "m"}}), R"({"media_id":"m"})");
    EXPECT_EQ(json_string_field(R"({"path":1})", "path"), std::nullopt);
    EXPECT_EQ(json_string_field("not json", "path"), std::nullopt);
}

TEST_F(AgentClientTools, ACancelMadeDuringTheCallIsGoneAfterwards) {
    ScopedToolRunner cancelled_inside("scene_get", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        request_cancel(*call.ctx.tool_call_id);
        co_return ToolOutcome{call.ctx.is_cancelled() ? R"({"cancelled":true})" : "{}", false};
    });
    auto answer = call("call-c", "scene_get", nlohmann::json::object());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, R"({"cancelled":true})");
    EXPECT_FALSE(ToolCtx{"call-c"}.is_cancelled());

    // A failed submission is the command's error; the cancel is still gone.
    stand_in_.script("POST", "/v0/agent/chat/tool_result", {server::test_support::raw_reply(500, "{}")});
    auto failed = call("call-d", "scene_get", nlohmann::json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string().rfind("Internal error: submit_tool_result: ", 0), 0u) << failed.error().to_string();
    EXPECT_FALSE(ToolCtx{"call-d"}.is_cancelled());
}

TEST_F(AgentClientTools, TheCallCarriesItsSessionAndTheSessionsLocalAgent) {
    std::vector<std::pair<std::optional<std::string>, std::optional<local_agent::LocalProvider>>> seen;
    ScopedToolRunner record("scene_get", [&](ToolCall call) -> runtime::Task<ToolOutcome> {
        seen.emplace_back(call.ctx.session_id, call.ctx.provider);
        co_return ToolOutcome{"{}", false};
    });
    using local_agent::LocalProvider;
    ASSERT_TRUE(call("local:p1", "scene_get", nlohmann::json::object()));
    {
        local_agent::ProviderGuard older("sess-1", LocalProvider::Claude);
        {
            local_agent::ProviderGuard newer("sess-1", LocalProvider::Codex);
            local_agent::ProviderGuard other("sess-2", LocalProvider::Gemini);
            ASSERT_TRUE(call("local:p2", "scene_get", nlohmann::json::object()));
        }
        // The newer turn ended: its entry is gone and the older guard, whose
        // entry it replaced, leaves nothing behind either.
        ASSERT_TRUE(call("local:p3", "scene_get", nlohmann::json::object()));
    }
    const std::optional<std::string> session = "sess-1";
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::pair(session, std::optional<LocalProvider>()));
    EXPECT_EQ(seen[1], std::pair(session, std::optional(LocalProvider::Codex)));
    EXPECT_EQ(seen[2], std::pair(session, std::optional<LocalProvider>()));
    EXPECT_EQ(local_agent::provider_for_session("sess-2"), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
