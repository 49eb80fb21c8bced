// The hosted agent's native web_fetch run for real: the executor's fetch of
// a slow page served by the stand-in, reached through the web services'
// resolver (the page's name mapped to the loopback address), with the
// result posted to the stand-in's tool result route.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/executor_web.hpp"
#include "server/agent_native_tools.hpp"
#include "server/agent_turns.hpp"
#include "server/tool_result.hpp"
#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::server::agent {
namespace {

namespace web_tools = tavik::commands::agent_tools;

constexpr std::string_view kSlowPage = "<html><head><title>Slow page</title></head><body><p>It came at last.</p></body></html>";

// The executor's fetch with the page's name mapped to the stand-in.
runtime::Task<NativeToolRun> fetch_for_real(std::shared_ptr<std::atomic<int>> runs,
                                            std::shared_ptr<std::atomic<int>> finished, std::string name,
                                            std::string arguments) {
    EXPECT_EQ(name, "web_fetch");
    runs->fetch_add(1);
    web_tools::web::WebServices services;
    services.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (host == "pages.test") return std::vector<std::string>{"127.0.0.1"};
        return std::unexpected(std::string("unknown host"));
    };
    services.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
    auto fetching = web_tools::executor_web::run_web_fetch(std::move(arguments), std::filesystem::temp_directory_path(),
                                                           std::move(services));
    web_tools::executor_media::ToolResult result = co_await std::move(fetching);
    finished->fetch_add(1);
    co_return NativeToolRun{std::move(result.text), result.is_error};
}

class AgentNativeWebFetchTest : public test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        // The page trickles out a few bytes at a time.
        stand_in_.add_route("GET", "/pages/slow", [this](const test::HttpRequest&) {
            page_requests_->fetch_add(1);
            test::HttpReply reply;
            reply.status = 200;
            reply.content_type = "text/html; charset=utf-8";
            reply.body = std::string(kSlowPage);
            reply.piece_size = 8;
            reply.piece_delay = piece_delay_;
            return reply;
        });
        const std::string base = stand_in_.base_url();
        port_ = base.substr(base.rfind(':') + 1);
    }
    void TearDown() override {
        // A fetch abandoned by a cancel still runs on the blocking pool:
        // the stand-in stays up until it is over.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finished_->load() < runs_->load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        AgentRuntimeTest::TearDown();
    }

    std::string fetch_call(const std::string& id) const {
        return nlohmann::json{{"type", "tool_call"},
                              {"id", id},
                              {"name", "web_fetch"},
                              {"arguments", {{"url", "http://pages.test:" + port_ + "/pages/slow"}}}}
            .dump();
    }

    NativeToolContext context() {
        NativeToolContext made;
        made.session_id = "sess-1";
        made.offered = {"web_fetch"};
        auto runs = runs_;
        auto finished = finished_;
        // The run can outlive this context after a cancel, so the work is
        // a function of its own holding its values, not a capturing lambda.
        made.run = [runs, finished](std::string name, std::string arguments) {
            return fetch_for_real(runs, finished, std::move(name), std::move(arguments));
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
    std::chrono::milliseconds piece_delay_{20};
    std::string port_;
    std::shared_ptr<std::atomic<int>> runs_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> finished_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> page_requests_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Chunks> chunks_ = std::make_shared<Chunks>();
};

runtime::Task<std::vector<bool>> handle_web_events(const NativeToolContext& context, std::vector<std::string> events) {
    std::set<std::string> handled;
    std::vector<bool> answers;
    for (auto& event : events) {
        auto handling = handle_native_tool_call(context, std::move(event), handled);
        auto answer = co_await std::move(handling);
        answers.push_back(answer.value_or(false));
    }
    co_return answers;
}

TEST_F(AgentNativeWebFetchTest, ARepeatedIdFetchesThePageOnceAndPostsItsText) {
    const auto made = context();
    const auto answers = runtime::block_on(handle_web_events(made, {fetch_call("call-1"), fetch_call("call-1")}));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(runs_->load(), 1);
    EXPECT_EQ(page_requests_->load(), 1);
    const auto posted = sent("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(body.value("tool_call_id", ""), "call-1");
    EXPECT_FALSE(body.value("is_error", false)) << posted[0].body;
    EXPECT_NE(posted[0].body.find("It came at last."), std::string::npos) << posted[0].body;
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    const auto event = nlohmann::json::parse(seen[0]);
    EXPECT_EQ(event.value("type", ""), "tool_use_complete");
    EXPECT_FALSE(event.value("is_error", true));
}

TEST_F(AgentNativeWebFetchTest, ACancelWhileThePageLoadsPostsAndShowsNothing) {
    // About 6 s of page; the cancel comes once the fetch has reached it.
    piece_delay_ = std::chrono::milliseconds(600);
    auto guard = turn::try_claim_agent_turn(std::string("native-web-cancel"), std::string("m-native-web"));
    ASSERT_TRUE(guard);
    const auto made = context();
    auto requests = page_requests_;
    std::thread canceller([requests] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (requests->load() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        turn::request_stream_cancel(std::string("m-native-web"));
    });
    const auto answers = runtime::block_on(guard->scope(handle_web_events(made, {fetch_call("call-2")})));
    // The handler gave up on the fetch rather than waiting for the page.
    EXPECT_EQ(finished_->load(), 0);
    canceller.join();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(runs_->load(), 1);
    EXPECT_EQ(page_requests_->load(), 1);
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/tool_result").empty());
    EXPECT_TRUE(chunks().empty());
}

TEST_F(AgentNativeWebFetchTest, AFetchTheTurnDidNotOfferReachesNoPage) {
    auto made = context();
    made.offered = {"web_search"};
    EXPECT_EQ(runtime::block_on(handle_web_events(made, {fetch_call("call-3")})), std::vector<bool>{true});
    EXPECT_EQ(runs_->load(), 0);
    EXPECT_EQ(page_requests_->load(), 0);
    const auto posted = sent("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(posted[0].body).value("is_error", false));
    const auto seen = chunks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(seen[0]).value("is_error", false));
}

}  // namespace
}  // namespace tavik::server::agent
