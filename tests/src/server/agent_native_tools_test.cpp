#include "server/agent_native_tools.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "server/tool_result.hpp"
#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::server::agent {
namespace {

const std::string kFetchCall =
    R"({"type":"tool_call","id":"call-1","name":"web_fetch","arguments":{"url":"http://pages.test/slow"}})";

TEST(AgentNativeToolCall, OnlyExactWebToolCallsAreNative) {
    EXPECT_TRUE(read_native_tool_call(kFetchCall));
    EXPECT_TRUE(read_native_tool_call(R"({"type":"tool_call","id":"x","name":"web_search","arguments":null})"));
    for (const char* other : {
             R"({"type":"tool_call","id":"x","name":"Web_fetch","arguments":{}})",
             R"({"type":"tool_call","id":"x","name":"timeline_read","arguments":{}})",
             R"({"type":"tool_call","id":7,"name":"web_fetch","arguments":{}})",
             R"({"type":"tool_call","id":"x","name":"web_fetch"})",
             R"({"type":"tool_use","id":"x","name":"web_fetch","arguments":{}})",
             "not json",
         }) {
        EXPECT_FALSE(read_native_tool_call(other)) << other;
    }
}

TEST(AgentNativeToolCall, CompletionEventKeysSortedResultParsedWhenJson) {
    const auto call = read_native_tool_call(kFetchCall).value();
    EXPECT_EQ(tool_use_complete_event(call, R"({"title":"T"})", false),
              R"({"arguments":{"url":"http://pages.test/slow"},"id":"call-1","is_error":false,"name":"web_fetch",)"
              R"("result":{"title":"T"},"type":"tool_use_complete"})");
    EXPECT_EQ(tool_use_complete_event(call, "plain text", true),
              R"({"arguments":{"url":"http://pages.test/slow"},"id":"call-1","is_error":true,"name":"web_fetch",)"
              R"("result":"plain text","type":"tool_use_complete"})");
}

class AgentNativeToolsTest : public test_support::AgentRuntimeTest {
protected:
    // The tool: a slow page fetch that counts its runs.
    NativeToolContext context(std::chrono::milliseconds slowness) {
        NativeToolContext made;
        made.session_id = "sess-1";
        made.offered = {"web_fetch"};
        auto runs = runs_;
        made.run = [runs, slowness](std::string name, std::string arguments) -> runtime::Task<NativeToolRun> {
            runs->fetch_add(1);
            co_await runtime::sleep_for(slowness);
            co_return NativeToolRun{R"({"fetched":")" + name + R"(","args":)" + arguments + "}", false};
        };
        auto client = client_;
        made.submit = [client](std::string session_id, std::string id, std::string result,
                               bool is_error) -> runtime::Task<std::expected<void, ServerError>> {
            auto submitting = tool_result::submit_tool_result(*client, std::move(session_id), std::move(id),
                                                              std::move(result), is_error);
            co_return co_await std::move(submitting);
        };
        auto chunks = chunks_;
        made.chunk = [chunks](std::string payload) {
            std::lock_guard lock(chunks->mutex);
            chunks->list.push_back(std::move(payload));
        };
        return made;
    }
    std::vector<std::string> chunks() const {
        std::lock_guard lock(chunks_->mutex);
        return chunks_->list;
    }

    struct Chunks {
        std::mutex mutex;
        std::vector<std::string> list;
    };
    std::shared_ptr<std::atomic<int>> runs_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Chunks> chunks_ = std::make_shared<Chunks>();
};

runtime::Task<std::vector<bool>> handle_events(const NativeToolContext& context, std::vector<std::string> events) {
    std::set<std::string> handled;
    std::vector<bool> answers;
    for (auto& event : events) {
        auto handling = handle_native_tool_call(context, std::move(event), handled);
        auto answer = co_await std::move(handling);
        answers.push_back(answer.value_or(false));
    }
    co_return answers;
}

TEST_F(AgentNativeToolsTest, ARepeatedIdRunsOnceAndThePageSeesOneCompletion) {
    const auto made = context(std::chrono::milliseconds(50));
    const auto answers = runtime::block_on(handle_events(made, {kFetchCall, kFetchCall}));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(runs_->load(), 1);
    const auto posted = sent("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(body.value("tool_call_id", ""), "call-1");
    EXPECT_FALSE(body.contains("is_error"));
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(seen[0]).value("type", ""), "tool_use_complete");
}

TEST_F(AgentNativeToolsTest, WithoutASessionOrForOtherToolsTheEventGoesToThePage) {
    auto made = context(std::chrono::milliseconds(1));
    made.session_id.reset();
    EXPECT_EQ(runtime::block_on(handle_events(made, {kFetchCall})), std::vector<bool>{false});
    auto with_session = context(std::chrono::milliseconds(1));
    EXPECT_EQ(runtime::block_on(handle_events(
                  with_session, {R"({"type":"tool_call","id":"c","name":"WEB_FETCH","arguments":{}})"})),
              std::vector<bool>{false});
    EXPECT_EQ(runs_->load(), 0);
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/tool_result").empty());
}

TEST_F(AgentNativeToolsTest, AToolTheTurnDidNotOfferIsRefusedNotRun) {
    auto made = context(std::chrono::milliseconds(1));
    made.offered = {"web_search"};
    EXPECT_EQ(runtime::block_on(handle_events(made, {kFetchCall})), std::vector<bool>{true});
    EXPECT_EQ(runs_->load(), 0);
    const auto posted = sent("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posted[0].body).value("is_error", false), true);
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(seen[0]).value("is_error", false));
}

TEST_F(AgentNativeToolsTest, ACancelWhileTheToolRunsPostsAndShowsNothing) {
    auto guard = turn::try_claim_agent_turn(std::string("native-cancel"), std::string("m-native"));
    ASSERT_TRUE(guard);
    const auto made = context(std::chrono::seconds(20));
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        turn::request_stream_cancel(std::string("m-native"));
    });
    const auto started = std::chrono::steady_clock::now();
    const auto answers = runtime::block_on(guard->scope(handle_events(made, {kFetchCall})));
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(runs_->load(), 1);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/tool_result").empty());
    EXPECT_TRUE(chunks().empty());
}

TEST(AgentNativeToolCall, AResultThatIsNotUtf8ReachesThePageRepaired) {
    const auto call = read_native_tool_call(kFetchCall).value();
    const auto event = tool_use_complete_event(call, std::string("caf\xE9 page"), false);
    ASSERT_FALSE(event.empty());
    const auto parsed = nlohmann::json::parse(event);
    EXPECT_EQ(parsed.value("result", ""), "caf\xEF\xBF\xBD page");
    EXPECT_EQ(parsed.value("type", ""), "tool_use_complete");
}

TEST_F(AgentNativeToolsTest, AToolThatThrowsEndsItsCallWithAnErrorResult) {
    auto made = context(std::chrono::milliseconds(1));
    made.run = [](std::string, std::string) -> runtime::Task<NativeToolRun> {
        co_await runtime::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("page exploded");
    };
    EXPECT_EQ(runtime::block_on(handle_events(made, {kFetchCall})), std::vector<bool>{true});
    const auto posted = sent("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posted[0].body).value("is_error", false), true);
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(seen[0]).value("is_error", false));
}

TEST_F(AgentNativeToolsTest, ACancelBeforeTheCallStartsNoTool) {
    auto guard = turn::try_claim_agent_turn(std::string("native-early"), std::string("m-native-early"));
    ASSERT_TRUE(guard);
    turn::request_stream_cancel(std::string("m-native-early"));
    const auto made = context(std::chrono::milliseconds(1));
    const auto answers = runtime::block_on(guard->scope(handle_events(made, {kFetchCall})));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(runs_->load(), 0);
    EXPECT_TRUE(chunks().empty());
}

TEST_F(AgentNativeToolsTest, AFailedSubmissionFailsTheHandler) {
    stand_in_.script("POST", "/v0/agent/chat/tool_result", {test_support::raw_reply(403, "no")});
    const auto made = context(std::chrono::milliseconds(1));
    std::set<std::string> handled;
    auto outcome = runtime::block_on(handle_native_tool_call(made, kFetchCall, handled));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(chunks().empty());
}

}  // namespace
}  // namespace tavik::server::agent
