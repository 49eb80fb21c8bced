// Subscription turns: the budget and text rules, the tool results given to
// the model, and the round loop against the provider stand-in
// (support/openai) and the product-server stand-in, with the turn's tools
// answered by a scripted road.

#include "local_agent/subscription.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "local_agent/look.hpp"
#include "local_agent/mcp.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "src/local_agent/steering_support.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/credential_store.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "subscription_runtime/direct_turn.hpp"
#include "subscription_runtime/identity.hpp"
#include "support/fake_shell.hpp"
#include "support/openai/backend.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::subscription {
namespace {

namespace sr = tavik::subscription_runtime;
using nlohmann::json;
using server::local_runtime::TurnBudget;
using server::local_runtime::TurnLimits;

std::mutex g_sub_chunks_mutex;
std::vector<std::string> g_sub_chunks;

void sub_observe(const std::optional<std::string>&, std::string_view payload) {
    std::lock_guard lock(g_sub_chunks_mutex);
    g_sub_chunks.emplace_back(payload);
}
std::vector<std::string> sub_chunks() {
    std::lock_guard lock(g_sub_chunks_mutex);
    return g_sub_chunks;
}

std::string delta_chunk(const std::string& text) { return json{{"text", text}, {"type", "text_delta"}}.dump(); }

TEST(SubscriptionTurnRules, DeadlineFor) {
    const auto start = Clock::now();
    const std::string invalid = "Invalid server time budget.";
    for (const double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        auto deadline = deadline_for(start, TurnBudget{1, seconds}, start);
        ASSERT_FALSE(deadline) << seconds;
        EXPECT_EQ(deadline.error(), invalid) << seconds;
    }
    const auto late = Clock::time_point::max() - std::chrono::seconds(1);
    EXPECT_EQ(deadline_for(late, TurnBudget{1, 10}, late).error(), invalid) << "the sum overflows";
    EXPECT_EQ(deadline_for(start, TurnBudget{1, 0}, start).error(), "The server's turn time budget was reached.");
    EXPECT_EQ(deadline_for(start, TurnBudget{1, 2.5}, start).value(), start + std::chrono::milliseconds(2500));
    EXPECT_EQ(deadline_for(start, TurnBudget{1, 2.5}, start + std::chrono::seconds(3)).error(),
              "The server's turn time budget was reached.");
}

TEST(SubscriptionTurnRules, CompleteTextContinuesOnlyWhatWasStreamed) {
    server::agent::set_chunk_observer(&sub_observe);
    const auto message = [](std::vector<json> parts) { return json{{"type", "message"}, {"content", parts}}; };
    const std::vector<json> output{json{{"type", "reasoning"}},
                                   message({{{"type", "output_text"}, {"text", "Hello "}},
                                            {{"type", "refusal"}, {"refusal", "world"}}})};
    g_sub_chunks.clear();
    std::string same = "before|Hello world";
    ASSERT_TRUE(complete_text(nullptr, same, 7, output));
    EXPECT_EQ(same, "before|Hello world");
    EXPECT_TRUE(sub_chunks().empty()) << "nothing missing, nothing sent";

    std::string shorter = "before|Hel";
    ASSERT_TRUE(complete_text(nullptr, shorter, 7, output));
    EXPECT_EQ(shorter, "before|Hello world");
    EXPECT_EQ(sub_chunks(), (std::vector<std::string>{delta_chunk("lo world")}));

    std::string diverged = "before|Help";
    auto refused = complete_text(nullptr, diverged, 7, output);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The subscription response text could not be verified.");
    EXPECT_EQ(diverged, "before|Help");
    server::agent::set_chunk_observer(nullptr);
}

TEST(SubscriptionTurnRules, ToolOutputTable) {
    const json text{{"type", "text"}, {"text", "cut at 2s"}};
    const json image{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBO"}};
    struct Case {
        std::string name;
        json result;
        bool pictures;
        std::variant<json, std::string> expected;
    };
    const std::vector<Case> cases{
        {"empty content", {{"content", json::array()}}, false, json::array()},
        {"text then picture",
         {{"content", {text, image}}},
         true,
         json{{{"text", "cut at 2s"}, {"type", "input_text"}},
              {{"image_url", "data:image/png;base64,iVBO"}, {"type", "input_image"}}}},
        {"a picture for a model without vision", {{"content", {text, image}}}, false,
         std::string("The selected subscription model cannot read image results.")},
        {"content not an array", {{"content", "x"}}, true, std::string("Invalid native tool result.")},
        {"no content", json::object(), true, std::string("Invalid native tool result.")},
        {"text without text", {{"content", {{{"type", "text"}, {"text", 3}}}}}, true, std::string("Invalid tool text.")},
        {"picture without data", {{"content", {{{"type", "image"}, {"mimeType", "image/png"}}}}}, true,
         std::string("Invalid tool image.")},
        {"another type", {{"content", {{{"type", "resource"}}}}}, true,
         std::string("The selected subscription connection cannot read this tool result type.")},
        {"no type", {{"content", {{{"text", "x"}}}}}, true,
         std::string("The selected subscription connection cannot read this tool result type.")},
    };
    for (const auto& c : cases) {
        auto got = tool_output(c.result, c.pictures);
        if (const auto* value = std::get_if<json>(&c.expected)) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *value) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << c.name;
        }
    }
    EXPECT_EQ(tool_definitions({LocalRuntimeTool{"trim", "Trims.", {{"type", "object"}}, "client"}}),
              (std::vector<json>{{{"description", "Trims."},
                                  {"name", "trim"},
                                  {"parameters", {{"type", "object"}}},
                                  {"strict", false},
                                  {"type", "function"}}}));
}

const sr::ProviderEndpoints kTurnEndpointsBase{.auth_origin = "https://auth.test"};

std::string event_stream(const std::vector<json>& events) {
    std::string stream;
    for (const json& event : events) stream += "data: " + event.dump() + "\n\n";
    return stream + "data: [DONE]\n\n";
}

json function_call(const std::string& id, const std::string& name) {
    return {{"type", "function_call"}, {"call_id", id},       {"name", name},
            {"namespace", "tavik"},   {"arguments", "{}"},    {"status", "completed"}};
}

// One provider response: the text streamed as one delta, then the whole
// output (the message and any calls).
std::string response(const std::string& text, std::vector<json> calls) {
    std::vector<json> output;
    if (!text.empty()) {
        output.push_back({{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}});
    }
    for (auto& call : calls) output.push_back(std::move(call));
    std::vector<json> events{{{"type", "response.created"}, {"response", {{"id", "resp_1"}}}}};
    if (!text.empty()) events.push_back({{"type", "response.output_text.delta"}, {"delta", text}});
    events.push_back({{"type", "response.completed"},
                      {"response", {{"id", "resp_1"}, {"status", "completed"}, {"output", output}}}});
    return event_stream(events);
}

LocalRuntimeTool client_tool(std::string name) {
    return LocalRuntimeTool{std::move(name), "a tool", {{"type", "object"}, {"properties", json::object()}}, "client"};
}

class SubscriptionTurnLoop : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        endpoints_ = kTurnEndpointsBase;
        endpoints_.api_resource = backend_.api_resource();
        auto captured = runtime::block_on(sr::NativeSubscription::capture(client_, &endpoints_));
        ASSERT_TRUE(captured) << captured.error().message();
        native_ = std::move(*captured);
        const sr::CredentialStore& store = native_.runtime().store();
        login_ = sr::Connection{
            sr::VerifiedIdentity{.issuer = "https://auth.test", .client_id = "client-1", .subject = "user-a"},
            sr::TokenSet{sr::Secret("at-1"), sr::Secret("rt"), sr::Secret("it"),
                         {"resource.invoke", "chatgpt.tokens.use.direct"}, 4'000'000'000}};
        epoch_ = store.commit_login(login_, store.snapshot().value().intent_epoch, true).value().intent_epoch;
        calls_ = std::make_shared<std::vector<std::string>>();
        auto calls = calls_;
        mcp::set_turn_tool_road([calls](const mcp::TurnToolCall& call) {
            {
                std::lock_guard lock(g_sub_chunks_mutex);
                calls->push_back(call.tool.name);
            }
            if (call.tool.name == "slow") std::this_thread::sleep_for(std::chrono::seconds(3));
            return json{{"content", json::array({{{"type", "text"}, {"text", "done " + call.tool.name}}})},
                        {"isError", call.tool.name == "broken"}};
        });
    }
    void TearDown() override {
        mcp::set_turn_tool_road({});
        AgentRuntimeTest::TearDown();
    }

    std::shared_ptr<const sr::PreparedDirectTurn> turn(TurnLimits limits, std::vector<LocalRuntimeTool> tools,
                                                       std::vector<std::string> gate_tools = {}) {
        const sr::InferenceAccount account{login_};
        sr::catalog::AuthorizedRoute route;
        route.model.id = "gpt-test";
        route.model.provider_model = "gpt-test";
        route.key = account.key();
        route.fingerprint = account.fingerprint();
        server::subscription_runtime::SubscriptionTurn opened;
        opened.turn.session_id = "sess-sub";
        opened.turn.system_prompt = "Be brief.";
        opened.turn.tools = std::move(tools);
        opened.turn.limits = limits;
        opened.turn.gate_tools = std::move(gate_tools);
        opened.input = {json{{"role", "user"}, {"content", "trim the intro"}}};
        return std::make_shared<const sr::PreparedDirectTurn>(
            sr::PreparedDirectTurn{std::move(opened), route, native_, account, epoch_});
    }
    static TurnLimits limits(std::uint32_t rounds, double seconds) {
        return TurnLimits{TurnBudget{rounds, seconds}, TurnBudget{rounds, seconds}, false};
    }
    std::expected<TurnOutcome, server::ServerError> run_turn(std::shared_ptr<const sr::PreparedDirectTurn> prepared) {
        return runtime::block_on(run_prepared(turn_request(), std::move(prepared), nullptr, nullptr));
    }
    std::vector<json> records() const {
        std::vector<json> bodies;
        for (const auto& request : sent("POST", "/v0/agent/local-runtime/record")) bodies.push_back(json::parse(request.body));
        return bodies;
    }
    std::vector<std::string> called() const {
        std::lock_guard lock(g_sub_chunks_mutex);
        return *calls_;
    }

    test::ScratchDir scratch_{"subscription-turn"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "no-codex").string()};
    test::ProviderBackendStandIn backend_;
    sr::ProviderEndpoints endpoints_;
    sr::NativeSubscription native_;
    sr::Connection login_;
    std::uint64_t epoch_ = 0;
    std::shared_ptr<std::vector<std::string>> calls_;
};

TEST_F(SubscriptionTurnLoop, BudgetsThatAllowNoRoundEndBeforeAnyRequestAndRecordNothing) {
    struct Case {
        TurnLimits limits;
        std::string failure;
    };
    for (const auto& c : {Case{limits(0, 60), "The server's tool-round budget was reached."},
                          Case{limits(3, -1), "Invalid server time budget."},
                          Case{limits(3, std::nan("")), "Invalid server time budget."}}) {
        auto ran = run_turn(turn(c.limits, {}));
        ASSERT_TRUE(ran) << ran.error().to_string();
        EXPECT_EQ(ran->error, c.failure);
        EXPECT_EQ(ran->text, "");
        EXPECT_FALSE(ran->session_id);
    }
    EXPECT_TRUE(backend_.requests("/v1/responses").empty());
    EXPECT_TRUE(records().empty()) << "no text and no calls: nothing recorded";
}

TEST_F(SubscriptionTurnLoop, ASucceedingGateToolEndsTheTurnAndTheTurnIsRecorded) {
    backend_.answer("/v1/responses",
                    test::ProviderBackendStandIn::event_stream(response(
                        "Checking.", {function_call("call_1", "approve"), function_call("call_2", "trim")})));
    auto ran = run_turn(turn(limits(4, 60), {client_tool("approve"), client_tool("trim")}, {"approve"}));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, std::nullopt);
    EXPECT_EQ(ran->text, "Checking.");
    EXPECT_EQ(called(), (std::vector<std::string>{"approve"})) << "the later call is not run";
    ASSERT_EQ(backend_.requests("/v1/responses").size(), 1u);
    const json request = json::parse(backend_.requests("/v1/responses")[0].body);
    EXPECT_EQ(request["tools"][0]["name"], "tavik");
    EXPECT_EQ(request["tools"][0]["tools"][0]["name"], "approve");
    const auto recorded = records();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["provider"], "codex");
    EXPECT_EQ(recorded[0]["content"], "Checking.");
    EXPECT_EQ(recorded[0]["session_id"], "sess-sub");
    EXPECT_TRUE(recorded[0]["tools"].is_array());
}

TEST_F(SubscriptionTurnLoop, AFailedGateToolIsNoGateAndTheModelSeesItsOutput) {
    backend_.answer("/v1/responses",
                    test::ProviderBackendStandIn::event_stream(response("", {function_call("call_1", "broken")})));
    auto* backend = &backend_;
    mcp::set_turn_tool_road([backend](const mcp::TurnToolCall&) {
        backend->answer("/v1/responses", test::ProviderBackendStandIn::event_stream(response("Sorry.", {})));
        return json{{"content", json::array({{{"type", "text"}, {"text", "no such clip"}}})}, {"isError", true}};
    });
    auto ran = run_turn(turn(limits(4, 60), {client_tool("broken")}, {"broken"}));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, std::nullopt);
    EXPECT_EQ(ran->text, "Sorry.") << "the turn went on to a second round";
    const auto requests = backend_.requests("/v1/responses");
    ASSERT_EQ(requests.size(), 2u);
    const json second = json::parse(requests[1].body);
    const json& last = second["input"].back();
    EXPECT_EQ(last["type"], "function_call_output");
    EXPECT_EQ(last["call_id"], "call_1");
    EXPECT_EQ(last["output"], (json{{{"text", "no such clip"}, {"type", "input_text"}}}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["provider"], "codex");
}

TEST_F(SubscriptionTurnLoop, CancellingDuringALongToolEndsTheTurnWithinAboutATenthOfASecond) {
    backend_.answer("/v1/responses",
                    test::ProviderBackendStandIn::event_stream(response("Working.", {function_call("call_1", "slow")})));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    server::agent::turn::AgentTurnGuard guard("sess-cancel", std::string("msg-cancel"), flag);
    std::atomic<std::int64_t> raised_at{0};
    std::thread canceller([&] {
        while (called().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        raised_at = Clock::now().time_since_epoch().count();
        flag->store(true);
    });
    auto ran = runtime::block_on(guard.scope(run_prepared(turn_request(), turn(limits(4, 60), {client_tool("slow")}),
                                                          nullptr, nullptr)));
    const auto ended = Clock::now();
    canceller.join();
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, "The subscription turn was cancelled.");
    EXPECT_EQ(ran->text, "Working.");
    const auto waited = ended - Clock::time_point(Clock::duration(raised_at.load()));
    EXPECT_LT(waited, std::chrono::milliseconds(800)) << "the tool's three seconds were not waited for";
    const auto recorded = records();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["provider"], nullptr);
    EXPECT_EQ(recorded[0]["content"], "Working.");
}

// A round without calls after recorded ones asks the server to hold the
// turn, which may take a minute; cancel must not wait for that answer.
TEST_F(SubscriptionTurnLoop, CancellingWhileTheServerHoldsTheTurnEndsItAtOnce) {
    // A server tool (the calls the turn records), then a round without calls.
    backend_.answer("/v1/responses", test::ProviderBackendStandIn::event_stream(
                                         response("Listing.", {function_call("call_1", "list_clips")})));
    mcp::set_turn_tool_road({});  // the real roads: server tools go to the stand-in
    auto* backend = &backend_;
    stand_in_.on_request([backend](const test::HttpRequest& request) {
        if (request.path != "/v0/agent/local-runtime/tool") return;
        backend->answer("/v1/responses", test::ProviderBackendStandIn::event_stream(response(" Done.", {})));
    });
    auto holding = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    stand_in_.add_route("POST", "/v0/agent/local-runtime/hold", [holding, release](const test::HttpRequest&) {
        holding->store(true);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release->load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return test::HttpReply{404, R"({"error":"no hold"})", "application/json"};
    });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    server::agent::turn::AgentTurnGuard guard("sess-hold", std::string("msg-hold"), flag);
    std::atomic<std::int64_t> raised_at{0};
    std::thread canceller([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holding->load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        raised_at = Clock::now().time_since_epoch().count();
        flag->store(true);
    });
    const LocalRuntimeTool listing{"list_clips", "Lists the clips", {{"type", "object"}, {"properties", json::object()}},
                                   "server"};
    auto ran = runtime::block_on(
        guard.scope(run_prepared(turn_request(), turn(limits(4, 60), {listing}), nullptr, nullptr)));
    const auto ended = Clock::now();
    canceller.join();
    release->store(true);
    // The abandoned hold request finishes on its own; let it before the
    // stand-ins go away.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(holding->load()) << "the turn never asked for a hold: "
                                 << (ran ? ran->error.value_or("-") : ran.error().to_string()) << " "
                                 << json(stand_in_.requests()).dump() << " " << (ran ? ran->text : "");
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, "The subscription turn was cancelled.");
    const auto waited = ended - Clock::time_point(Clock::duration(raised_at.load()));
    EXPECT_LT(waited, std::chrono::seconds(1)) << "the hold's answer was waited for";
    const auto recorded = records();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["provider"], nullptr);
}

TEST_F(SubscriptionTurnLoop, AFollowUpDuringTheFirstOfThreeCallsCancelsTheOtherTwo) {
    namespace steer = steering_testing;
    backend_.answer("/v1/responses", test::ProviderBackendStandIn::event_stream(response(
                                         "", {function_call("call_1", "first"), function_call("call_2", "second"),
                                              function_call("call_3", "third")})));
    std::future<steering::SteeringAnswer> submitted;
    auto* backend = &backend_;
    auto calls = calls_;
    mcp::set_turn_tool_road([&submitted, backend, calls](const mcp::TurnToolCall& call) {
        {
            std::lock_guard lock(g_sub_chunks_mutex);
            calls->push_back(call.tool.name);
        }
        if (call.tool.name == "first") {
            // The user writes while the first call runs; the next round
            // answers in text.
            backend->answer("/v1/responses", test::ProviderBackendStandIn::event_stream(response("Faded too.", {})));
            submitted = steer::submit_async(steer::steer_submission("msg-follow", "also fade out"));
            EXPECT_TRUE(steer::wait_queued("msg-follow", 1));
        }
        return json{{"content", json::array({{{"type", "text"}, {"text", "done " + call.tool.name}}})},
                    {"isError", false}};
    });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    server::agent::turn::AgentTurnGuard guard("s-msg-follow", std::string("msg-follow"), flag);
    server::agent::turn::bind_turn_window(guard, "main");
    // The follow-up is prepared and acknowledged through the app's client.
    auto shell = test::FakeShell::make_owned();
    ASSERT_TRUE(shell->managed().manage(client_));
    auto ran = runtime::block_on(guard.scope(run_prepared(
        steer::steer_turn_request("msg-follow", "local:codex"),
        turn(limits(4, 60), {client_tool("first"), client_tool("second"), client_tool("third")}), shell.get(),
        nullptr)));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, std::nullopt);
    EXPECT_EQ(ran->text, "Faded too.");
    EXPECT_EQ(called(), (std::vector<std::string>{"first"}));
    ASSERT_TRUE(submitted.valid());
    const auto answered = steer::answer_of(submitted);
    ASSERT_TRUE(answered && *answered) << "the follow-up was taken";

    const auto requests = backend_.requests("/v1/responses");
    ASSERT_EQ(requests.size(), 2u);
    const json input = json::parse(requests[1].body)["input"];
    std::vector<json> outputs;
    for (const auto& item : input) {
        if (item.value("type", "") == "function_call_output") outputs.push_back(item["output"]);
    }
    const json cancelled = std::string(kCancelledBeforeExecution);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0], json::array({json{{"text", "done first"}, {"type", "input_text"}}}));
    EXPECT_EQ(outputs[1], cancelled);
    EXPECT_EQ(outputs[2], cancelled);
    EXPECT_EQ(input.back(), (json{{"content", {{{"text", "steer: u-1"}, {"type", "input_text"}}}}, {"role", "user"}}));
}

// The Codex CLI's own login as its file holds it (the signature is the
// provider's to check), for turns prepared end to end on an imported
// account.
std::string turn_codex_token(const std::string& account_id) {
    static const auto expires = sr::unix_now_seconds() + 3600;
    const json claims = {{"sub", "user-1"}, {"exp", expires}, {"https://api.test/auth", {{"chatgpt_account_id", account_id}}}};
    return sr::base64url_encode(R"({"alg":"RS256"})") + "." + sr::base64url_encode(claims.dump()) + ".c2ln";
}

class SubscriptionTurnRun : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        endpoints_ = sr::ProviderEndpoints{.auth_origin = "https://auth.test",
                                           .api_resource = backend_.api_resource(),
                                           .chatgpt_backend = backend_.chatgpt_backend(),
                                           .auth_claim_key = "https://api.test/auth"};
        const auto home = scratch_.path() / "codex";
        std::filesystem::create_directories(home);
        std::ofstream(home / "auth.json") << json{{"auth_mode", "chatgpt"},
                                                  {"tokens", {{"access_token", turn_codex_token("acct_1")},
                                                              {"account_id", "acct_1"}}}}
                                                 .dump();
        std::filesystem::permissions(home / "auth.json",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        const json configuration = {{"enabled", true}, {"codex_credential_enabled", true},
                                    {"account_catalog_enabled", true}, {"models", json::array()}};
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration",
                         std::vector<test::HttpReply>(16, server::test_support::raw_reply(200, configuration.dump())));
        test::HttpReply listed;
        listed.content_type = "application/json";
        listed.body = R"({"models":[{"slug":"gpt-c","display_name":"gpt-c","visibility":"list"}]})";
        backend_.answer("/backend-api/codex/models", listed);

        auto captured = runtime::block_on(sr::NativeSubscription::capture(client_, &endpoints_));
        ASSERT_TRUE(captured) << captured.error().message();
        native_ = std::move(*captured);
        const sr::CredentialStore& store = native_.runtime().store();
        key_ = sr::codex_identity_key("user-1", "acct_1");
        {
            auto held = store.locked();
            ASSERT_TRUE(held) << held.error().message();
            sr::Document document = held->document;
            document.external[key_] = sr::ExternalAccount{"ada@example.com", true};
            held.value().lock = {};
            ASSERT_TRUE(store.persist(document));
        }
        auto view = runtime::block_on(native_.accounts());
        ASSERT_TRUE(view) << view.error().message();
        ASSERT_TRUE(runtime::block_on(native_.select(key_, view->intent_epoch)));
    }
    server::agent::AgentChatStreamRequest request(std::optional<std::string> model) const {
        auto r = turn_request("fade the end");
        r.model = std::move(model);
        return r;
    }

    test::ScratchDir scratch_{"subscription-run"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "codex").string()};
    test::ProviderBackendStandIn backend_;
    sr::ProviderEndpoints endpoints_;
    sr::NativeSubscription native_;
    std::string key_;
};

TEST_F(SubscriptionTurnRun, ATurnIsOpenedOnTheResolvedRouteDrivenAndRecorded) {
    backend_.answer("/backend-api/codex/responses",
                    test::ProviderBackendStandIn::event_stream(response("Faded.", {})));
    auto ran = runtime::block_on(run(request("gpt-c"), native_, nullptr, nullptr));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->error, std::nullopt);
    EXPECT_EQ(ran->text, "Faded.");
    const auto opened = sent("POST", "/v0/agent/subscription-runtime/turn");
    ASSERT_EQ(opened.size(), 1u);
    const json body = json::parse(opened[0].body);
    EXPECT_EQ(body["model"], "gpt-c");
    EXPECT_EQ(body["subscription_account_key"], key_);
    EXPECT_TRUE(body["subscription_catalog_lease"].is_string());
    EXPECT_EQ(opened[0].header("Authorization"), "Bearer token-1");
    const auto asked = backend_.requests("/backend-api/codex/responses");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].body)["include"], json::array({"reasoning.encrypted_content"}));
    const auto recorded = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(json::parse(recorded[0].body)["provider"], "codex");
}

TEST_F(SubscriptionTurnRun, ATurnOnAnotherRouteOrWithoutAModelIsRefusedBeforeAnyRound) {
    auto no_model = runtime::block_on(run(request(std::nullopt), native_, nullptr, nullptr));
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().to_string(), "io error: This model is not available on the selected subscription account.");
    EXPECT_TRUE(sent("POST", "/v0/agent/subscription-runtime/turn").empty());

    json other = json::parse(R"({"route":{"id":"gpt-other","catalog_id":"chatgpt/gpt-other","provider":"openai",
        "provider_model":"gpt-other","billing_source":"provider_subscription","label":"x","description":{},
        "current":true,"vision":false,"effort_levels":[],"legacy_ids":[]},
        "turn":{"session_id":"s","system_prompt":"p","message":"","images":[],"tools":[],"gate_tools":[],
        "limits":{"default":{"rounds":1,"seconds":60},"skill":{"rounds":1,"seconds":60},"skill_now":false}},
        "input":[{"role":"user","content":"hi"}]})");
    stand_in_.script("POST", "/v0/agent/subscription-runtime/turn",
                     {server::test_support::raw_reply(200, other.dump())});
    auto rerouted = runtime::block_on(run(request("gpt-c"), native_, nullptr, nullptr));
    ASSERT_FALSE(rerouted);
    EXPECT_EQ(rerouted.error().to_string(), "io error: The server's subscription request could not be verified.");
    EXPECT_TRUE(backend_.requests("/backend-api/codex/responses").empty());
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty());
}

// The picture review of a look shares the subscription's road: one request
// without tools, the message's text as the answer.
TEST_F(SubscriptionTurnRun, AReviewAsksOnceWithoutToolsAndReadsOnlyMessageText) {
    backend_.answer("/backend-api/codex/responses",
                    test::ProviderBackendStandIn::event_stream(response(" Sharp.\n", {})));
    const json user{{"role", "user"},
                    {"content", {{{"type", "input_text"}, {"text", "Which?"}},
                                 {{"type", "input_image"}, {"image_url", "data:image/png;base64,iVBO"}}}}};
    auto answered = runtime::block_on(look::review(native_, "Judge.", user, std::string("gpt-c")));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, " Sharp.\n") << "returned as collected";
    const auto asked = backend_.requests("/backend-api/codex/responses");
    ASSERT_EQ(asked.size(), 1u);
    const json body = json::parse(asked[0].body);
    EXPECT_EQ(body["instructions"], "Judge.");
    EXPECT_EQ(body["input"], json::array({user}));
    EXPECT_TRUE(!body.contains("tools") || body["tools"].empty()) << body.dump();

    auto no_default = runtime::block_on(look::review(native_, "Judge.", user, std::nullopt));
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error(), "This model is not available on the selected subscription account.");
    backend_.answer("/backend-api/codex/responses", test::ProviderBackendStandIn::event_stream(response("", {})));
    auto blank = runtime::block_on(look::review(native_, "Judge.", user, std::string("gpt-c")));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "The subscription provider returned an invalid reply.");
}

TEST_F(SubscriptionTurnRun, AReviewWhoseAccountIntentMovedOnWhileItRanIsDiscarded) {
    const sr::CredentialStore* store = &native_.runtime().store();
    const std::string stream = response("Sharp.", {});
    backend_.http().route("POST", "/backend-api/codex/responses", [store, stream](const test::HttpRequest&) {
        // The user acts on the account store while the answer is on its way.
        const auto epoch = store->snapshot().value().intent_epoch;
        EXPECT_TRUE(store->advance_intent(epoch));
        return test::ProviderBackendStandIn::event_stream(stream);
    });
    const json user{{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "Which?"}}}}};
    auto answered = runtime::block_on(look::review(native_, "Judge.", user, std::string("gpt-c")));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "The selected subscription account changed. Start the action again.");
}

}  // namespace
}  // namespace tavik::local_agent::subscription
