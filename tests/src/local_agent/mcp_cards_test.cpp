// Tool calls of a local turn that become cards in the chat page: waiting in
// card mode 0 and leaving them open in mode 2, the card life on an injected
// clock, results that arrive late, the page's listing of waiting cards, and
// a direct-road call through the endpoint over real HTTP.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "agent/tools/local_turn_roads.hpp"
#include "agent/tools/video_time.hpp"
#include "commands/agent_tool_calls.hpp"
#include "ipc/dispatch.hpp"
#include "local_agent/mcp.hpp"
#include "local_agent/mcp_cards.hpp"
#include "local_agent/pending_tool_calls.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"

namespace tavik::local_agent::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::mutex g_card_chunks_mutex;
std::vector<json> g_card_chunks;

void collect_card_chunk(const std::optional<std::string>&, std::string_view payload) {
    std::lock_guard lock(g_card_chunks_mutex);
    g_card_chunks.push_back(json::parse(payload));
}

// The card clock: the steady clock moved on by `g_card_clock_shift`.
std::atomic<std::int64_t> g_card_clock_shift_s{0};

json call_params(const std::string& name, json arguments, const std::string& call_id) {
    json params = {{"name", name}, {"arguments", std::move(arguments)}};
    params["_meta"] = json::object({{"claudecode", {{"toolUseId", call_id}}}});
    return params;
}

std::string first_text(const json& result) { return result["content"][0]["text"].get<std::string>(); }

class McpCards : public ::testing::Test {
protected:
    void SetUp() override {
        auto bound = McpBridge::instance();
        ASSERT_TRUE(bound) << bound.error();
        bridge = *bound;
        commands::agent_tools::local_turn::install_local_turn_roads();
        {
            std::lock_guard lock(g_card_chunks_mutex);
            g_card_chunks.clear();
        }
        server::agent::set_chunk_observer(&collect_card_chunk);
    }
    void TearDown() override {
        set_turn_tool_road({});
        server::agent::set_chunk_observer(nullptr);
        set_card_clock({});
        g_card_clock_shift_s = 0;
    }

    TurnBridge open(std::string message_id, std::uint8_t mode) {
        TurnOptions options;
        options.tools = {{"ask_user", "asks", {{"type", "object"}}, "client"}};
        options.message_id = std::move(message_id);
        options.leave_cards_open = mode;
        return bridge->begin_turn(std::move(options));
    }

    // The call on a plain thread, as the endpoint runs it.
    std::future<json> start_call(const TurnBridge& turn, json params) {
        return std::async(std::launch::async,
                          [state = turn.state(), params = std::move(params)] { return call_tool(state, params); });
    }

    // Waits (generously) until the turn lists `card`.
    bool wait_listed(const std::string& message_id, const std::string& card) {
        for (int i = 0; i < 6000; ++i) {
            const auto ids = pending_card_ids(message_id);
            if (std::find(ids.begin(), ids.end(), card) != ids.end()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::vector<json> chunks() {
        std::lock_guard lock(g_card_chunks_mutex);
        return g_card_chunks;
    }

    McpBridge* bridge = nullptr;
};

TEST_F(McpCards, ModeZeroWaitsOnAfterThePagesNoticeAndTakesTheAnswer) {
    TurnBridge turn = open("msg-card0", 0);
    const std::string card = "local:msg-card0:toolu_a";
    auto guard = server::agent::turn::try_claim_agent_turn(std::string("sess-card0"), std::string("msg-card0"));
    ASSERT_TRUE(guard);
    server::agent::turn::bind_turn_window(*guard, "win-card0");

    auto call = start_call(turn, call_params("ask_user", {{"q", 1}}, "toolu_a"));
    ASSERT_TRUE(wait_listed("msg-card0", card));
    const auto listed = server::agent::turn::active_agent_turns("win-card0");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pending_client_tool_ids, std::vector<std::string>{card});

    EXPECT_TRUE(waits_for_user(card));
    EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout) << "the notice does not end a blocking wait";
    EXPECT_TRUE(resolve_pending(card, R"({"answer":"yes"})", false));
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    const json result = call.get();
    EXPECT_EQ(first_text(result), R"({"answer":"yes"})");
    EXPECT_FALSE(result["isError"].get<bool>());

    const auto got = chunks();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (json{{"id", card}, {"name", "ask_user"}, {"type", "tool_use_start"}}));
    EXPECT_EQ(got[1], (json{{"arguments", {{"q", 1}}}, {"id", card}, {"name", "ask_user"}, {"type", "tool_call"}}));
    const auto records = turn.recorded_calls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], card);
    EXPECT_EQ(records[0]["result"], (json{{"answer", "yes"}}));
    EXPECT_EQ(records[0]["status"], "ok");

    // A second result for the answered card is taken here and dropped.
    EXPECT_TRUE(resolve_pending(card, "again", false));
    EXPECT_EQ(turn.recorded_calls().size(), 1u);
    EXPECT_TRUE(pending_card_ids("msg-card0").empty());
    EXPECT_FALSE(waits_for_user(card));
}

TEST_F(McpCards, ModeTwoLeavesTheCardOpenAndARepeatTakesTheAnswer) {
    TurnBridge turn = open("msg-card2", 2);
    const std::string card = "local:msg-card2:toolu_1";
    auto call = start_call(turn, call_params("ask_user", {{"q", 2}}, "toolu_1"));
    ASSERT_TRUE(wait_listed("msg-card2", card));
    EXPECT_TRUE(waits_for_user(card));
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    const json waiting = call.get();
    EXPECT_FALSE(waiting["isError"].get<bool>());
    EXPECT_EQ(first_text(waiting), cards::still_waiting(2, card, "ask_user"));
    EXPECT_EQ(json::parse(first_text(waiting)),
              (json{{"card", card},
                    {"message",
                     "ask_user needs approval before it runs. Answer the card, then call ask_user again with the same "
                     "arguments for its result."},
                    {"status", "waiting_for_approval"}}));

    // Repeated before the answer: still waiting, on the first card.
    const json early = call_tool(turn.state(), call_params("ask_user", {{"q", 2}}, "toolu_2"));
    EXPECT_EQ(first_text(early), cards::still_waiting(2, card, "ask_user"));
    EXPECT_EQ(pending_card_ids("msg-card2"), std::vector<std::string>{card});

    EXPECT_TRUE(resolve_pending(card, "approved and ran", false));
    const json answered = call_tool(turn.state(), call_params("ask_user", {{"q", 2}}, "toolu_3"));
    EXPECT_EQ(first_text(answered), "approved and ran");
    EXPECT_FALSE(answered["isError"].get<bool>());
    const auto records = turn.recorded_calls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], card) << "recorded under the card's first id";
    EXPECT_EQ(chunks().size(), 2u) << "the repeats emit nothing";
    EXPECT_TRUE(pending_card_ids("msg-card2").empty());
}

TEST_F(McpCards, TheCardLifeEndsAt1200Seconds) {
    set_card_clock([] { return std::chrono::steady_clock::now() + std::chrono::seconds(g_card_clock_shift_s.load()); });
    TurnBridge turn = open("msg-life", 0);

    // Opened 1199 s ago: one more second to wait, then no answer.
    OpenCard late = open_card(turn.state(), "local:msg-life:a", "ask_user", json::object(), nullptr, "msg-life");
    g_card_clock_shift_s = 1199;
    const auto started = std::chrono::steady_clock::now();
    auto waited = std::async(std::launch::async, [&] { return wait_card(turn.state(), std::move(late), false); });
    ASSERT_EQ(waited.wait_for(120s), std::future_status::ready);
    const auto answer = waited.get();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, R"({"error":"tool result not delivered"})");
    EXPECT_TRUE(answer->is_error);
    EXPECT_TRUE(pending_card_ids("msg-life").empty()) << "a card past its life can no longer be answered";

    // Opened 1200 s ago: at once, unless the answer is already there.
    g_card_clock_shift_s = 0;
    OpenCard expired = open_card(turn.state(), "local:msg-life:b", "ask_user", json::object(), nullptr, "msg-life");
    OpenCard answered = open_card(turn.state(), "local:msg-life:c", "ask_user", json{{"n", 1}}, nullptr, "msg-life");
    EXPECT_TRUE(resolve_pending("local:msg-life:c", "in time", false));
    g_card_clock_shift_s = 1200;
    auto at_once = std::async(std::launch::async, [&] { return wait_card(turn.state(), std::move(expired), false); });
    ASSERT_EQ(at_once.wait_for(60s), std::future_status::ready) << "no wait past the card life";
    EXPECT_EQ(at_once.get()->text, R"({"error":"tool result not delivered"})");
    const auto kept = wait_card(turn.state(), std::move(answered), false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "in time");

    const auto records = turn.recorded_calls();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["status"], "error");
    EXPECT_EQ(records[2]["status"], "ok");
}

TEST_F(McpCards, ACardLeftOpenPastItsLifeIsNoLongerPromised) {
    set_card_clock([] { return std::chrono::steady_clock::now() + std::chrono::seconds(g_card_clock_shift_s.load()); });
    TurnBridge turn = open("msg-stale", 2);
    const std::string card = "local:msg-stale:toolu_1";
    auto call = start_call(turn, call_params("ask_user", json::object(), "toolu_1"));
    ASSERT_TRUE(wait_listed("msg-stale", card));
    EXPECT_TRUE(waits_for_user(card));
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(call.get()["isError"].get<bool>());

    g_card_clock_shift_s = 1200;
    const json repeated = call_tool(turn.state(), call_params("ask_user", json::object(), "toolu_2"));
    EXPECT_TRUE(repeated["isError"].get<bool>());
    EXPECT_EQ(first_text(repeated), R"({"error":"tool result not delivered"})");
    EXPECT_TRUE(pending_card_ids("msg-stale").empty());
    EXPECT_TRUE(resolve_pending(card, "too late", false)) << "still a local card: never posted";
}

TEST_F(McpCards, AResultAfterTheTurnEndedIsDroppedAndTheWaiterGivesUp) {
    std::optional<TurnBridge> turn = open("msg-gone", 0);
    const std::string card = "local:msg-gone:toolu_g";
    auto call = start_call(*turn, call_params("ask_user", json::object(), "toolu_g"));
    ASSERT_TRUE(wait_listed("msg-gone", card));
    const SharedState state = turn->state();
    EXPECT_TRUE(turn->end_turn().empty());
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    const json ended = call.get();
    EXPECT_TRUE(ended["isError"].get<bool>());
    EXPECT_EQ(first_text(ended), R"({"error":"tool result not delivered"})");
    turn.reset();

    // Taken here (never posted to the server) though nothing waits.
    EXPECT_TRUE(resolve_pending(card, "too late", false));
    EXPECT_FALSE(resolve_pending("call_hosted_7", "for the server", false));
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->recorded_calls.empty());
}

TEST_F(McpCards, AReplacedCardsEarlierWaiterLeavesTheNewCardBe) {
    TurnBridge turn = open("msg-again", 0);
    const std::string id = "local:msg-again:toolu_r";
    OpenCard first = open_card(turn.state(), id, "ask_user", json{{"n", 1}}, nullptr, "msg-again");
    OpenCard second = open_card(turn.state(), id, "ask_user", json{{"n", 2}}, nullptr, "msg-again");

    const auto gave_up = wait_card(turn.state(), std::move(first), false);
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(gave_up->text, R"({"error":"tool result not delivered"})");
    EXPECT_EQ(pending_card_ids("msg-again"), std::vector<std::string>{id});
    EXPECT_TRUE(resolve_pending(id, "for the second", false));
    const auto answered = wait_card(turn.state(), std::move(second), false);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->text, "for the second");
    EXPECT_FALSE(answered->is_error);
}

TEST_F(McpCards, NoCardOrDirectCallStartsOnceItsTurnEnded) {
    // A faulty wait would last 10 s, not the whole card life.
    set_card_clock([] { return std::chrono::steady_clock::now() + std::chrono::seconds(g_card_clock_shift_s.load()); });
    g_card_clock_shift_s = 1190;
    ipc::testing::FakeApp app;
    TurnOptions options;
    options.app = &app;
    options.tools = {{"ask_user", "asks", {{"type", "object"}}, "client"},
                     {"web_fetch", "fetches", {{"type", "object"}}, "client"}};
    options.message_id = "msg-late";
    std::optional<TurnBridge> turn = bridge->begin_turn(std::move(options));
    const SharedState state = turn->state();
    TurnToolCall direct;
    {
        std::lock_guard lock(state->mutex);
        ASSERT_TRUE(state->route);
        direct.route = *state->route;
    }
    direct.state = state;
    direct.tool = direct.route.tools[1];
    direct.arguments = json{{"url", "not a url"}};
    direct.card_id = "local:msg-late:toolu_w";
    EXPECT_TRUE(turn->end_turn().empty());

    OpenCard card = open_card(state, "local:msg-late:toolu_l", "ask_user", json::object(), &app, "msg-late");
    {
        std::lock_guard lock(state->mutex);
        EXPECT_TRUE(state->card_senders.empty());
    }
    const auto answer = wait_card(state, std::move(card), false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, R"({"error":"tool result not delivered"})");

    const json result = commands::agent_tools::local_turn::run_turn_tool(direct);
    EXPECT_TRUE(result["isError"].get<bool>());
    EXPECT_EQ(first_text(result), R"({"error":"tool turn ended"})");
    EXPECT_TRUE(chunks().empty()) << "nothing shown for a turn that is over";
}

TEST_F(McpCards, ThePagesNoticeArrivesThroughItsCommand) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(commands::agent_tools::register_tool_call_commands(dispatcher));
    ipc::testing::FakeApp app;
    const auto notice = [&](const std::string& id) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("agent_tool_waits_for_user", json{{"toolCallId", id}},
                                                              "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };

    TurnBridge turn = open("msg-notice", 2);
    const std::string card = "local:msg-notice:toolu_n";
    auto call = start_call(turn, call_params("ask_user", json::object(), "toolu_n"));
    ASSERT_TRUE(wait_listed("msg-notice", card));
    EXPECT_EQ(notice("local:msg-notice:other"), "json:false");
    EXPECT_EQ(notice(card), "json:true");
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first_text(call.get()), cards::still_waiting(2, card, "ask_user"));
}

TEST_F(McpCards, AWebToolTheServerListsTakesTheServerRoad) {
    std::vector<std::string> served;
    TurnOptions options;
    options.tools = {{"web_search", "searches", {{"type", "object"}}, "server"}};
    options.message_id = "msg-served";
    options.server_tool = std::make_shared<const ServerToolHandler>(
        [&](std::string_view name, const json&) -> ToolOutcome {
            served.emplace_back(name);
            return {R"({"hits":[]})", false};
        });
    TurnBridge turn = bridge->begin_turn(std::move(options));
    const json result = call_tool(turn.state(), call_params("web_search", {{"query", "cats"}}, "toolu_s"));
    EXPECT_EQ(served, std::vector<std::string>{"web_search"});
    EXPECT_EQ(first_text(result), R"({"hits":[]})");
    EXPECT_FALSE(result["isError"].get<bool>());
    EXPECT_TRUE(pending_card_ids("msg-served").empty());
}

TEST_F(McpCards, ACardShowsTheToolsOwnTimes) {
    TurnOptions options;
    options.app_state = state::app::testing::make_main_state();
    options.tools = {{"split_clip", "splits", {{"type", "object"}}, "client"}};
    options.message_id = "msg-times";
    options.leave_cards_open = 2;
    TurnBridge turn = bridge->begin_turn(std::move(options));
    const std::string card = "local:msg-times:toolu_t";
    auto call = start_call(turn, call_params("split_clip", {{"clip_id", "c1"}, {"at_tc", "00:00:02:00"}}, "toolu_t"));
    ASSERT_TRUE(wait_listed("msg-times", card));
    EXPECT_TRUE(waits_for_user(card));
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    call.get();
    const auto got = chunks();
    ASSERT_EQ(got.size(), 2u);
    const json& shown = got[1]["arguments"];
    EXPECT_FALSE(shown.contains("at_tc")) << shown.dump();
    EXPECT_EQ(shown.value("at_sec", -1.0), 2.0) << shown.dump();
    EXPECT_EQ(shown["clip_id"], "c1");
}

// A card call's time conversion is kept only while a result can still come
// back under its id: a card that ends not delivered drops it, and so does a
// mode-2 repeat taken up by the card it repeats; the card left open keeps
// its own for the page's later answer.
TEST_F(McpCards, TimeConversionsOfCallsNoResultComesBackForAreDropped) {
    auto times_turn = [this](const std::string& message_id, std::uint8_t mode) {
        TurnOptions options;
        options.app_state = state::app::testing::make_main_state();
        options.tools = {{"split_clip", "splits", {{"type", "object"}}, "client"}};
        options.message_id = message_id;
        options.leave_cards_open = mode;
        return bridge->begin_turn(std::move(options));
    };
    const json at_two = {{"clip_id", "c1"}, {"at_tc", "00:00:02:00"}};
    namespace video_time = commands::agent_tools::video_time;

    std::optional<TurnBridge> ended = times_turn("msg-forget0", 0);
    const std::string gone = "local:msg-forget0:toolu_f";
    auto call = start_call(*ended, call_params("split_clip", at_two, "toolu_f"));
    ASSERT_TRUE(wait_listed("msg-forget0", gone));
    (void)ended->end_turn();
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first_text(call.get()), R"({"error":"tool result not delivered"})");
    EXPECT_FALSE(video_time::take_call(gone)) << "not delivered: nothing left to convert";

    TurnBridge open_turn = times_turn("msg-forget2", 2);
    const std::string card = "local:msg-forget2:toolu_1";
    auto first = start_call(open_turn, call_params("split_clip", at_two, "toolu_1"));
    ASSERT_TRUE(wait_listed("msg-forget2", card));
    EXPECT_TRUE(waits_for_user(card));
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    first.get();
    const json repeated = call_tool(open_turn.state(), call_params("split_clip", at_two, "toolu_2"));
    EXPECT_EQ(first_text(repeated), cards::still_waiting(2, card, "split_clip"));
    EXPECT_FALSE(video_time::take_call("local:msg-forget2:toolu_2")) << "the repeat's answer comes under the card's id";
    EXPECT_TRUE(video_time::take_call(card)) << "the open card keeps its own";
}

// One tools/call over HTTP; the JSON-RPC result.
json post_tools_call(const std::string& url, const json& params) {
    static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/.*))");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(url, match, form)) << url;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    client.set_read_timeout(std::chrono::seconds(120));
    const json message = {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", params}};
    const auto response = client.Post(match[2].str(), message.dump(), "application/json");
    if (!response) return json();
    EXPECT_EQ(response->status, 200) << response->body;
    return json::parse(response->body, nullptr, false)["result"];
}

TEST_F(McpCards, WebFetchTakesTheDirectRoadThroughTheEndpoint) {
    ipc::testing::FakeApp app;
    TurnOptions options;
    options.app = &app;
    options.app_state = state::app::testing::make_main_state();
    options.tools = {{"web_fetch", "fetches", {{"type", "object"}}, "client"}};
    options.message_id = "msg-direct";
    TurnBridge turn = bridge->begin_turn(std::move(options));
    const std::string card = "local:msg-direct:toolu_w";

    const json result = post_tools_call(turn.url(), call_params("web_fetch", {{"url", "not a url"}}, "toolu_w"));
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["isError"].get<bool>()) << result.dump();
    EXPECT_TRUE(pending_card_ids("msg-direct").empty()) << "no card for a direct call";

    const auto got = chunks();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["type"], "tool_use_start");
    EXPECT_EQ(got[1]["type"], "tool_use_complete");
    EXPECT_EQ(got[1]["id"], card);
    EXPECT_EQ(got[1]["is_error"], true);
    EXPECT_EQ(got[1]["arguments"], (json{{"url", "not a url"}}));
    const auto records = turn.recorded_calls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], card);
    EXPECT_EQ(records[0]["status"], "error");
}

}  // namespace
}  // namespace tavik::local_agent::mcp
