// The steering boundary after a tool call: immediate follow-ups hold the
// tool result until the agent has them; an input-pulling turn asks the page
// once per call and takes its answer within the wait; late, stale and empty
// answers.

#include "local_agent/steering_boundary.hpp"

#include <thread>
#include <gtest/gtest.h>
#include <httplib.h>

#include "local_agent/mcp.hpp"
#include "src/local_agent/steering_support.hpp"
#include "support/fake_shell.hpp"

namespace tavik::local_agent {
namespace {

using namespace steering_testing;
using namespace std::chrono_literals;
namespace boundary = steering::boundary;

struct BoundaryTurn {
    BoundaryTurn(const std::string& id, bool input_pull)
        : message_id(id),
          registration(inbox::register_turn(steer_turn_request(id, "local:codex", input_pull), "main", {})),
          turn(server::agent::turn::try_claim_agent_turn("s-" + id, id)),
          driver(in_turn(*turn, [] { return inbox::activate(); })) {}
    std::optional<inbox::Input> take() {
        return in_turn(*turn, [] { return inbox::take(); });
    }
    std::future<void> request_input(platform::AppHandle* app, std::chrono::steady_clock::duration wait = 30s) {
        return std::async(std::launch::async, [this, app, wait] {
            runtime::block_on(boundary::request_input(app, message_id, wait));
        });
    }
    // The request id of the open boundary, once it is open.
    std::optional<std::string> open_request() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(inbox::INBOXES().mutex);
                const auto& found = inbox::INBOXES().by_message.at(message_id);
                if (found.pending) return found.pending->request_id;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    SteeringSubmission answer(std::string text, std::string request_id) {
        SteeringSubmission submission = steer_submission(message_id, std::move(text), "u-answer");
        submission.request_id = std::move(request_id);
        return submission;
    }
    std::string message_id;
    std::optional<inbox::Registration> registration;
    std::optional<server::agent::turn::AgentTurnGuard> turn;
    std::optional<inbox::ActiveDriver> driver;
};

std::size_t input_requests(const test::FakeShell& shell) {
    std::size_t count = 0;
    for (const auto& event : shell.events()) {
        if (event.event != "agent-chat-chunk") continue;
        const auto chunk = nlohmann::json::parse(event.payload["payload"].get<std::string>());
        if (chunk["type"] == "input_request") ++count;
    }
    return count;
}

TEST(SteeringBoundary, WithoutInputPullingItReturnsAtOnceUnlessAnImmediateFollowUpCameDuringTheTool) {
    BoundaryTurn plain("m-boundary-plain", false);
    auto& shell = test::FakeShell::make();
    plain.request_input(&shell).get();
    EXPECT_EQ(input_requests(shell), 0u);

    auto running = inbox::tool_started("m-boundary-plain");
    auto sent = std::async(std::launch::async, [] {
        return runtime::block_on(
            inbox::submit_with_context(steer_submission("m-boundary-plain", "stop", "u-now", true), "main"));
    });
    ASSERT_TRUE(wait_queued("m-boundary-plain", 1));
    running.reset();
    auto held = plain.request_input(&shell);
    EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout) << "the result waits for the follow-up";
    auto input = plain.take();
    ASSERT_TRUE(input && input->immediate_signal);
    input->reply.send(SteeringReply{true, std::nullopt});
    input->immediate_signal->send(true);
    EXPECT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer_of(sent), inbox::SteeringAnswer(SteeringReply{true, std::nullopt}));
    EXPECT_EQ(input_requests(shell), 0u);
}

TEST(SteeringBoundary, AnEmptyAnswerReleasesTheResultAndALateOrStaleOneIsNotTaken) {
    BoundaryTurn pulling("m-boundary-empty", true);
    auto& shell = test::FakeShell::make();
    auto first = pulling.request_input(&shell);
    const auto request_id = pulling.open_request();
    ASSERT_TRUE(request_id);
    // The request is open before its chunk has reached the window.
    for (int i = 0; i < 500 && input_requests(shell) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(input_requests(shell), 1u);
    auto wrong_window = runtime::block_on(boundary::submit_boundary(pulling.answer(" ", *request_id), "other"));
    EXPECT_EQ(wrong_window, inbox::SteeringAnswer(kNotTaken));
    auto empty = runtime::block_on(boundary::submit_boundary(pulling.answer(" \n", *request_id), "main"));
    EXPECT_EQ(empty, inbox::SteeringAnswer(SteeringReply{true, std::nullopt}));
    EXPECT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(queued_for("m-boundary-empty"), 0u);

    auto second = pulling.request_input(&shell, 100ms);
    const auto second_id = pulling.open_request();
    ASSERT_TRUE(second_id);
    EXPECT_NE(*second_id, *request_id) << "a fresh request id per tool call";
    EXPECT_EQ(second.wait_for(30s), std::future_status::ready) << "nobody answered within the wait";
    EXPECT_EQ(input_requests(shell), 2u);
    EXPECT_EQ(runtime::block_on(boundary::submit_boundary(pulling.answer("late", *second_id), "main")),
              inbox::SteeringAnswer(kNotTaken));
    EXPECT_EQ(runtime::block_on(boundary::submit_boundary(pulling.answer("stale", *request_id), "main")),
              inbox::SteeringAnswer(kNotTaken));
}

TEST(SteeringBoundary, AnAnswerWithContentIsQueuedPastTheLimitAndHoldsTheResultUntilDelivered) {
    BoundaryTurn pulling("m-boundary-answer", true);
    std::vector<std::future<inbox::SteeringAnswer>> waiting;
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(submit_async(steer_submission("m-boundary-answer", "q", "u-q", true)));
        ASSERT_TRUE(wait_queued("m-boundary-answer", static_cast<std::size_t>(i) + 1));
    }
    auto held = pulling.request_input(nullptr);
    const auto request_id = pulling.open_request();
    ASSERT_TRUE(request_id);
    auto answered = std::async(std::launch::async, [&pulling, &request_id] {
        return runtime::block_on(boundary::submit_boundary(pulling.answer("use the wide shot", *request_id), "main"));
    });
    ASSERT_TRUE(wait_queued("m-boundary-answer", 33));
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
    std::optional<inbox::Input> answer;
    while (auto next = pulling.take()) answer = std::move(next);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message, "use the wide shot");
    ASSERT_TRUE(answer->immediate_signal);
    EXPECT_FALSE(answer->immediate_now);
    answer->reply.send(SteeringReply{true, std::string("kept")});
    answer->immediate_signal->send(true);
    EXPECT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer_of(answered), inbox::SteeringAnswer(SteeringReply{true, std::string("kept")}));
    for (auto& queued : waiting) EXPECT_EQ(answer_of(queued), inbox::SteeringAnswer(kNotTaken));
}

TEST(SteeringBoundary, AStoppedDriverEndsAnOpenBoundary) {
    BoundaryTurn pulling("m-boundary-stop", true);
    auto held = pulling.request_input(nullptr);
    const auto request_id = pulling.open_request();
    ASSERT_TRUE(request_id);
    pulling.driver.reset();
    EXPECT_EQ(held.wait_for(30s), std::future_status::ready) << "long before the 30 s";
    EXPECT_EQ(runtime::block_on(boundary::submit_boundary(pulling.answer("anyone?", *request_id), "main")),
              inbox::SteeringAnswer(kNotTaken));
}

// The marks installed on the loopback endpoint: a follow-up waits while the
// tool runs, and the call's answer waits for the page's answer to the
// boundary that follows it.
TEST(SteeringBoundary, TheEndpointsToolCallsAreMarkedAndAnsweredAfterTheBoundary) {
    BoundaryTurn pulling("m-boundary-mcp", true);
    boundary::install_call_hooks();
    std::atomic<std::uint64_t> running_seen{0};
    mcp::set_turn_tool_road([&](const mcp::TurnToolCall&) {
        {
            std::lock_guard lock(inbox::INBOXES().mutex);
            running_seen = inbox::INBOXES().by_message.at("m-boundary-mcp").running_tools;
        }
        return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", "cut"}}})},
                              {"isError", false}};
    });
    auto bound = mcp::McpBridge::instance();
    ASSERT_TRUE(bound) << bound.error();
    mcp::TurnOptions options;
    options.tools = {LocalRuntimeTool{"trim", "trims", {{"type", "object"}, {"properties", nlohmann::json::object()}},
                                      "client"}};
    options.message_id = "m-boundary-mcp";
    mcp::TurnBridge opened = (*bound)->begin_turn(std::move(options));
    const std::string url = opened.url();
    const std::string path = url.substr(url.find("/mcp/"));
    auto answered = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", (*bound)->port());
        client.set_read_timeout(std::chrono::seconds(120));
        const nlohmann::json call{{"jsonrpc", "2.0"},
                                  {"id", 3},
                                  {"method", "tools/call"},
                                  {"params", {{"name", "trim"}, {"arguments", nlohmann::json::object()}}}};
        const auto response = client.Post(path, call.dump(), "application/json");
        return response ? nlohmann::json::parse(response->body, nullptr, false) : nlohmann::json();
    });
    const auto request_id = pulling.open_request();
    ASSERT_TRUE(request_id);
    EXPECT_EQ(running_seen.load(), 1u) << "marked while the tool ran";
    EXPECT_EQ(answered.wait_for(100ms), std::future_status::timeout) << "the result waits for the boundary";
    EXPECT_EQ(runtime::block_on(boundary::submit_boundary(pulling.answer("", *request_id), "main")),
              inbox::SteeringAnswer(SteeringReply{true, std::nullopt}));
    ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answered.get()["result"]["content"][0]["text"], "cut");
    {
        std::lock_guard lock(inbox::INBOXES().mutex);
        EXPECT_EQ(inbox::INBOXES().by_message.at("m-boundary-mcp").running_tools, 0u) << "released";
    }
    mcp::set_turn_tool_road({});
    mcp::set_call_hooks({});
}

}  // namespace
}  // namespace tavik::local_agent
