// A hosted turn as the page starts it, whose stream asks the desktop for a
// native web_fetch: the agent tool executor fetches a slow page from the
// stand-in (its name mapped to the loopback address through the web
// services' test hook), the result goes back to the server, and the page
// sees the completion, never the call.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/tools/executor_web.hpp"
#include "agent/tools/runners_media_web.hpp"
#include "commands/agent_chat/agent_turn_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::testing {
namespace {

constexpr std::string_view kNativeFetchPage =
    "<html><head><title>Slow page</title></head><body><p>It came at last.</p></body></html>";

class AgentTurnNativeFetch : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_agent_turn_commands);
        state::manage_project_sessions(app_.managed(), sessions_);
        sign_in();
        // The page trickles out (about 2 s in all).
        auto requests = page_requests_;
        stand_in_.add_route("GET", "/pages/slow", [requests](const test::HttpRequest&) {
            requests->fetch_add(1);
            test::HttpReply reply;
            reply.content_type = "text/html; charset=utf-8";
            reply.body = std::string(kNativeFetchPage);
            reply.piece_size = 8;
            reply.piece_delay = std::chrono::milliseconds(20);
            return reply;
        });
        const std::string base = stand_in_.base_url();
        page_url_ = "http://pages.test:" + base.substr(base.rfind(':') + 1) + "/pages/slow";
    }

    // The stream the hosted agent answers with: some text, the native
    // call, the rest of the text and the end.
    void script_stream(const std::string& call_id) {
        const nlohmann::json call{{"type", "tool_call"},
                                  {"id", call_id},
                                  {"name", "web_fetch"},
                                  {"arguments", {{"url", page_url_}}}};
        test::HttpReply reply;
        reply.content_type = "text/event-stream";
        reply.body = "data: {\"type\":\"text_delta\",\"text\":\"looking\"}\n\n"
                     "data: " + call.dump() + "\n\n"
                     "data: " + call.dump() + "\n\n"
                     "data: {\"type\":\"text_delta\",\"text\":\"found it\"}\n\n"
                     "data: {\"type\":\"done\"}\n\n";
        stand_in_.script("POST", "/v0/agent/chat/stream", {reply});
    }

    static nlohmann::json turn_offering_web_fetch() {
        const nlohmann::json request{
            {"message", "what does the page say?"},
            {"session_id", "chat-web"},
            {"assistant_message_id", "m-web"},
            {"client_tool_definitions",
             {{{"name", "web_fetch"}, {"description", "Fetch a page"}, {"input_schema", nlohmann::json::object()}}}}};
        return {{"request", request}};
    }

    std::vector<nlohmann::json> chunk_payloads() const {
        std::vector<nlohmann::json> out;
        for (const auto& emitted : app_.emitted()) {
            if (emitted.event != "agent-chat-chunk") continue;
            out.push_back(nlohmann::json::parse(emitted.payload.at("payload").get<std::string>()));
        }
        return out;
    }

    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    std::shared_ptr<std::atomic<int>> page_requests_ = std::make_shared<std::atomic<int>>(0);
    std::string page_url_;
    // The page's made-up name resolves to the stand-in, which is the only
    // address the fetch may reach.
    agent_tools::testing::ScopedWebServices loopback_pages_{[](agent_tools::web::WebServices& services) {
        services.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            if (host == "pages.test") return std::vector<std::string>{"127.0.0.1"};
            return std::unexpected(std::string("unknown host"));
        };
        services.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
    }};
};

TEST_F(AgentTurnNativeFetch, TheStreamsFetchRunsOnceAndItsResultGoesBackBeforeTheTurnGoesOn) {
    script_stream("call-web-1");
    EXPECT_EQ(call("agent_chat_stream", turn_offering_web_fetch()), "json:null");

    // The page was fetched once for the repeated call, and its text posted.
    EXPECT_EQ(page_requests_->load(), 1);
    const auto posted = requests("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(body.value("session_id", ""), "chat-web");
    EXPECT_EQ(body.value("tool_call_id", ""), "call-web-1");
    EXPECT_FALSE(body.contains("is_error")) << posted[0].body;
    EXPECT_NE(body.value("result", "").find("It came at last."), std::string::npos) << posted[0].body;

    // The page sees the text around the call and its completion in stream
    // order, never the call itself, and one done.
    std::vector<std::string> types;
    for (const auto& payload : chunk_payloads()) types.push_back(payload.value("type", ""));
    EXPECT_EQ(types, (std::vector<std::string>{"text_delta", "tool_use_complete", "text_delta", "done"}));
    const auto complete = chunk_payloads().at(1);
    EXPECT_EQ(complete.value("id", ""), "call-web-1");
    EXPECT_EQ(complete.value("name", ""), "web_fetch");
    EXPECT_FALSE(complete.value("is_error", true)) << complete.dump();
    EXPECT_NE(complete.at("result").dump().find("It came at last."), std::string::npos) << complete.dump();
    std::size_t dones = 0;
    for (const auto& emitted : app_.emitted()) {
        if (emitted.event == "agent-chat-done") {
            ++dones;
            EXPECT_EQ(emitted.label, "main");
            EXPECT_TRUE(emitted.payload.value("ok", false)) << emitted.payload.dump();
        }
    }
    EXPECT_EQ(dones, 1u);
}

TEST_F(AgentTurnNativeFetch, AFetchThatFailsGoesBackAsAnErrorAndTheTurnGoesOn) {
    // Inside this scope the page's name resolves nowhere.
    agent_tools::testing::ScopedWebServices unresolved{[](agent_tools::web::WebServices& services) {
        services.request.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
            return std::unexpected(std::string("unknown host"));
        };
    }};
    script_stream("call-web-2");
    EXPECT_EQ(call("agent_chat_stream", turn_offering_web_fetch()), "json:null");
    EXPECT_EQ(page_requests_->load(), 0);
    const auto posted = requests("POST", "/v0/agent/chat/tool_result");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(posted[0].body).value("is_error", false)) << posted[0].body;
    const auto payloads = chunk_payloads();
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[1].value("type", ""), "tool_use_complete");
    EXPECT_TRUE(payloads[1].value("is_error", false)) << payloads[1].dump();
    EXPECT_EQ(payloads[3].value("type", ""), "done");
}

}  // namespace
}  // namespace tavik::commands::testing
