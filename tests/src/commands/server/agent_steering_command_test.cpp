#include "commands/server/agent_steering_command.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "local_agent/steering.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "support/product_server/agent_chat_routes.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;
namespace inboxes = local_agent::steering;

json steer(std::string message, std::string input_id = "u-1") {
    return {{"sessionId", "s1"}, {"assistantMessageId", "a1"}, {"inputId", std::move(input_id)},
            {"message", std::move(message)}};
}

class AgentSteering : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_agent_steering_command);
        chat_ = test::StandInAgentChat::install(stand_in_);
        sign_in();
    }
    // A turn of session s1, message a1, in the window "main".
    void run_turn(std::optional<std::string> model, bool input_pull = false,
                  std::optional<server::agent::AgentContextBody> context = std::nullopt) {
        server::agent::AgentChatStreamRequest request;
        request.context = std::move(context);
        request.message = "first";
        request.assistant_message_id = "a1";
        request.session_id = "s1";
        request.model = std::move(model);
        request.input_pull = input_pull;
        auto account = runtime::block_on(client_->capture_account_bearer());
        ASSERT_TRUE(account);
        registration_.reset();
        registration_ = inboxes::register_turn(request, "main", *account);
        ASSERT_TRUE(registration_);
    }
    void activate_local() {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        inboxes::INBOXES().by_message.at("a1").active = true;
    }
    std::string steer_call(json input) { return call("agent_steer_turn", {{"input", std::move(input)}}); }
    // Sends without waiting for the answer.
    std::unique_ptr<ipc::testing::Recorder> steer_async(json input) {
        auto recorder = std::make_unique<ipc::testing::Recorder>();
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("agent_steer_turn", json{{"input", std::move(input)}},
                                                               "main", &app_, *recorder)));
        return recorder;
    }
    std::size_t queued() {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        return inboxes::INBOXES().by_message.at("a1").queue.size();
    }
    void TearDown() override {
        registration_.reset();
        ServerCommandFixture::TearDown();
    }

    static constexpr const char* kRefused = R"(json:{"accepted":false,"warning":null})";
    std::shared_ptr<test::StandInAgentChat> chat_;
    std::optional<inboxes::Registration> registration_;
};

TEST_F(AgentSteering, SubmissionsOutsideTheLimitsAreRefusedBeforeAnythingElse) {
    run_turn(std::nullopt);
    const std::string invalid = error("invalid steering message");
    EXPECT_EQ(steer_call(steer("   ")), invalid);
    EXPECT_EQ(steer_call(steer("hi", "u")), invalid);
    EXPECT_EQ(steer_call(steer("hi", "U-1")), invalid);
    EXPECT_EQ(steer_call(steer("hi", "u-" + std::string(127, 'x'))), invalid);
    EXPECT_EQ(steer_call(steer(std::string(131073, ' ') + "x")), invalid);
    EXPECT_TRUE(chat_->steer_bodies().empty());
    EXPECT_EQ(steer_call(steer(std::string(131072, 'x'), "u-")), R"(json:{"accepted":true,"warning":null})");
    json blank_answer = steer("   ");
    blank_answer["requestId"] = "r1";
    EXPECT_EQ(steer_call(blank_answer), R"(json:{"accepted":true,"warning":null})") << "an answer may be empty";
    EXPECT_EQ(steer_call({{"sessionId", "s1"}}).rfind("error:", 0), 0u);
    json null_immediate = steer("hi");
    null_immediate["immediate"] = nullptr;
    EXPECT_EQ(steer_call(null_immediate).rfind("error:", 0), 0u);
}

TEST_F(AgentSteering, AHostedTurnIsSteeredOnTheServerForItsAccount) {
    run_turn(std::nullopt);
    json input = steer("and make it blue");
    input["immediate"] = true;
    EXPECT_EQ(steer_call(input), R"(json:{"accepted":true,"warning":null})");
    ASSERT_EQ(chat_->steer_bodies().size(), 1u);
    const json body = chat_->steer_bodies()[0];
    EXPECT_EQ(body["message"], "and make it blue");
    EXPECT_EQ(body["input_id"], "u-1");
    EXPECT_EQ(body["immediate"], true);
    EXPECT_FALSE(body.contains("request_id"));
    EXPECT_EQ(body["session_id"], "s1");
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/agent/chat/steer").back().header("Authorization"), "Bearer tok-a");

    json other = steer("x");
    other["sessionId"] = "s2";
    EXPECT_EQ(steer_call(other), kRefused) << "another session's message is not this turn's";
    EXPECT_EQ(chat_->steer_bodies().size(), 1u);

    stand_in_.script("POST", "/v0/agent/chat/steer", {json_reply(200, {{"warning", "w"}})});
    EXPECT_EQ(steer_call(steer("x")), error("network error: error decoding response body"));
    stand_in_.script("POST", "/v0/agent/chat/steer", {json_reply(200, {{"accepted", false}, {"warning", "late"}})});
    EXPECT_EQ(steer_call(steer("x")), R"(json:{"accepted":false,"warning":"late"})");
    stand_in_.script("POST", "/v0/agent/chat/steer", {json_reply(403, json::object())});
    EXPECT_EQ(steer_call(steer("x")), error("unauthorized (check API token)"));

    stand_in_.add_route("POST", "/v0/agent/chat/steer", [this](const test::HttpRequest&) {
        client_->set_access_token(std::nullopt);
        client_->bump_auth_epoch();
        return json_reply(200, {{"accepted", true}});
    });
    EXPECT_EQ(steer_call(steer("x")), error("authenticated account changed during request"));
}

// The turn's creative asset space was checked when the turn began; the
// page's context of a steer replaces everything else but never that.
TEST_F(AgentSteering, ASteerKeepsTheTurnsCheckedCreativeAssetSpace) {
    auto turn_context = tavik::json::from_value<server::agent::AgentContextBody>(
        json::parse(R"({"project":{"tavik_source":"old"},"creative_asset_space":{"project_id":"p1","id":"s1"}})"));
    ASSERT_TRUE(turn_context);
    const json page_context =
        json::parse(R"({"project":{"tavik_source":"new"},"creative_asset_space":{"project_id":"elsewhere","id":"x"}})");
    const json plain_context = json::parse(R"({"project":{"tavik_source":"new"}})");

    run_turn(std::nullopt, false, *turn_context);
    json input = steer("look again");
    input["context"] = page_context;
    EXPECT_EQ(steer_call(input), R"(json:{"accepted":true,"warning":null})");
    input["context"] = plain_context;
    EXPECT_EQ(steer_call(input), R"(json:{"accepted":true,"warning":null})");

    run_turn(std::nullopt);
    input["context"] = page_context;
    EXPECT_EQ(steer_call(input), R"(json:{"accepted":true,"warning":null})");

    const auto bodies = chat_->steer_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    const json checked = json::parse(R"({"project_id":"p1","id":"s1"})");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(bodies[i]["context"]["project"]["tavik_source"], "new") << i;
        EXPECT_EQ(bodies[i]["context"]["creative_asset_space"], checked) << i;
    }
    EXPECT_EQ(bodies[2]["context"]["project"]["tavik_source"], "new");
    EXPECT_FALSE(bodies[2]["context"].contains("creative_asset_space"))
        << "a turn that had no space gets none from a steer";
}

TEST_F(AgentSteering, ALocalTurnQueuesAtMostThirtyTwoMessages) {
    run_turn("local:claude");
    EXPECT_EQ(steer_call(steer("hi")), kRefused) << "not taking messages before its driver is ready";
    activate_local();
    std::vector<std::unique_ptr<ipc::testing::Recorder>> waiting;
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(steer_async(steer("m" + std::to_string(i), "u-" + std::to_string(i))));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (queued() < static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_EQ(queued(), 32u);
    EXPECT_EQ(steer_call(steer("one too many")), kRefused);
    {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        auto& inbox = inboxes::INBOXES().by_message.at("a1");
        EXPECT_EQ(inbox.queue.front().message, "m0");
        EXPECT_EQ(inbox.queue.front().request.message, "m0");
        inbox.queue.front().reply.send(server::agent::SteeringReply{true, std::string("taken")});
        inbox.queue.pop_front();
    }
    EXPECT_EQ(ipc::testing::show(waiting[0]->wait()), R"(json:{"accepted":true,"warning":"taken"})");
    auto next = steer_async(steer("now there is room", "u-next"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queued() < 32 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(queued(), 32u);
    // The turn ends: every waiting message hears it was not taken.
    registration_.reset();
    EXPECT_EQ(ipc::testing::show(waiting[1]->wait()), kRefused);
    EXPECT_EQ(ipc::testing::show(next->wait()), kRefused);
}

TEST_F(AgentSteering, InputPullAndInputRequestsOfALocalTurn) {
    run_turn("local:codex", true);
    activate_local();
    EXPECT_EQ(steer_call(steer("queued?")), kRefused) << "a pulling driver takes only immediate messages";
    json immediate = steer("now");
    immediate["immediate"] = true;
    auto waiting = steer_async(immediate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queued() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(queued(), 1u);

    auto [answer, asked] = runtime::oneshot<std::optional<inboxes::Input>>();
    const auto consumer = std::make_shared<int>(0);
    {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        auto& inbox = inboxes::INBOXES().by_message.at("a1");
        EXPECT_TRUE(inbox.queue.front().immediate_no_driver);
        inbox.pending = inboxes::PendingInputRequest{"r1", answer, consumer};
    }
    json wrong = steer("reply");
    wrong["requestId"] = "r2";
    EXPECT_EQ(steer_call(wrong), kRefused);
    {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        EXPECT_TRUE(inboxes::INBOXES().by_message.at("a1").pending.has_value()) << "left in place";
    }
    json right = steer("  ");
    right["requestId"] = "r1";
    EXPECT_EQ(steer_call(right), R"(json:{"accepted":true,"warning":null})");
    auto got = runtime::block_on(asked.receive());
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value()) << "an empty answer carries no input";

    // A driver that stopped waiting takes nothing.
    auto [late_answer, late_asked] = runtime::oneshot<std::optional<inboxes::Input>>();
    {
        std::lock_guard lock(inboxes::INBOXES().mutex);
        inboxes::INBOXES().by_message.at("a1").pending =
            inboxes::PendingInputRequest{"r3", late_answer, std::weak_ptr<const void>()};
    }
    json gone = steer("anyone?");
    gone["requestId"] = "r3";
    EXPECT_EQ(steer_call(gone), kRefused);
    json gone_empty = steer("");
    gone_empty["requestId"] = "r3";
    EXPECT_EQ(steer_call(gone_empty), kRefused) << "the request was taken by the first answer";
    registration_.reset();
    EXPECT_EQ(ipc::testing::show(waiting->wait()), kRefused);
}

}  // namespace
}  // namespace tavik::commands::testing
