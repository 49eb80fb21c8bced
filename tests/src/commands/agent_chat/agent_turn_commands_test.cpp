#include "commands/agent_chat/agent_turn_commands.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::testing {
namespace {

class AgentTurnCommands : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_agent_turn_commands);
        state::manage_project_sessions(app_.managed(), sessions_);
        sign_in();
    }

    static nlohmann::json turn(std::string message, std::optional<std::string> session = "chat-1",
                               std::optional<std::string> message_id = "m-1", std::optional<std::string> model = {}) {
        nlohmann::json request{{"message", std::move(message)}};
        if (session) request["session_id"] = *session;
        if (message_id) request["assistant_message_id"] = *message_id;
        if (model) request["model"] = *model;
        return {{"request", request}};
    }
    // The events of one kind, as "label|payload".
    std::vector<std::string> events(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& emitted : app_.emitted()) {
            if (emitted.event == name) out.push_back(emitted.label + "|" + emitted.payload.dump());
        }
        return out;
    }
    // Waits (generously) until `done` holds.
    template <typename F>
    static bool eventually(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(AgentTurnCommands, AHostedTurnStreamsToTheCallingWindowAndEndsOnce) {
    EXPECT_EQ(call("agent_chat_stream", turn("hello")), "json:null");
    EXPECT_EQ(events("agent-chat-chunk"),
              (std::vector<std::string>{
                  R"(main|{"assistant_message_id":"m-1","payload":"{\"text\":\"hello\",\"type\":\"text_delta\"}"})",
                  R"(main|{"assistant_message_id":"m-1","payload":"{\"type\":\"done\"}"})"}));
    EXPECT_EQ(events("agent-chat-done"), (std::vector<std::string>{R"(main|{"assistant_message_id":"m-1","ok":true})"}));
    // The turn is over: its slot is free and nothing is listed.
    EXPECT_EQ(call("agent_active_turns"), "json:[]");
}

TEST_F(AgentTurnCommands, ASecondTurnOfTheSessionIsBusyAndCancelEndsTheFirstOk) {
    auto first = std::async(std::launch::async,
                            [this] { return call("agent_chat_stream", turn("transcript:slow", "chat-busy", "m-slow")); });
    ASSERT_TRUE(eventually([&] { return !events("agent-chat-chunk").empty(); }));
    EXPECT_EQ(call("agent_chat_stream", turn("again", "chat-busy", "m-other")), error("agent_turn_busy"));
    EXPECT_EQ(call("agent_active_turns"),
              R"(json:[{"session_id":"chat-busy","assistant_message_id":"m-slow","pending_client_tool_ids":[]}])");
    EXPECT_EQ(call("agent_cancel_stream", {{"assistantMessageId", "m-unknown"}}), "json:null");
    EXPECT_EQ(call("agent_cancel_stream", {{"assistantMessageId", "m-slow"}}), "json:null");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), "json:null");
    EXPECT_EQ(events("agent-chat-done"), (std::vector<std::string>{R"(main|{"assistant_message_id":"m-slow","ok":true})"}));
    // Free again.
    EXPECT_EQ(call("agent_chat_stream", turn("after", "chat-busy", "m-after")), "json:null");
}

TEST_F(AgentTurnCommands, LocalAndCommandLineTurnsEndWithTheirTexts) {
    // No `claude` on this machine: the turn ends before anything is asked.
    const std::string not_built = "io error: local_agent_not_installed: claude";
    EXPECT_EQ(call("agent_chat_stream", turn("hi", "chat-local", "m-l", "local:claude:opus")), error(not_built));
    EXPECT_EQ(events("agent-chat-done"),
              (std::vector<std::string>{R"(main|{"assistant_message_id":"m-l","error":")" + not_built + R"(","ok":false})"}));

    EXPECT_EQ(call("agent_chat_stream", turn("hi", std::nullopt, "m-n", "local:codex")),
              error("io error: local turn needs a session"));
    EXPECT_EQ(events("agent-chat-done").size(), 1u) << "no done without a session";

    EXPECT_EQ(call("agent_chat_stream", turn("hi", std::nullopt, "m-x", "external:cli-1")),
              error("io error: an outside-agent turn needs a chat session"));
    EXPECT_EQ(events("agent-chat-done").size(), 2u) << "a command-line turn reports its failure";

    // "external:" alone is no command-line turn: it goes to the hosted agent.
    EXPECT_EQ(call("agent_chat_stream", turn("plain", "chat-ext", "m-e", "external:")), "json:null");
    EXPECT_TRUE(requests("POST", "/v0/agent/chat/stream").size() == 1u);
}

TEST_F(AgentTurnCommands, AnUnreadableRequestFailsBeforeAnythingStarts) {
    EXPECT_TRUE(call("agent_chat_stream", {{"request", {{"message", 5}}}}).starts_with("error:"));
    EXPECT_TRUE(requests("POST", "/v0/agent/chat/stream").empty());
    EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace
}  // namespace tavik::commands::testing
