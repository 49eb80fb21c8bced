// The local agent runtime: its answer records, the turn, record and hold
// calls, and the loopback bridge's blocking tool and frame handlers.

#include "server/local_runtime.hpp"

#include <thread>

#include "local_agent/claude_message.hpp"
#include "base/panic.hpp"
#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::server::local_runtime {
namespace {

using test::HttpReply;
using test::json_reply;

using test_support::raw_reply;

constexpr const char* kTool = R"({"name":"n","description":"d","input_schema":{},"executor":"server"})";

std::string turn_text(const std::string& extra) {
    return std::string(R"({"session_id":"s","system_prompt":"p","message":"m","tools":[)") + kTool + "]" + extra + "}";
}

TEST(LocalRuntimeRecords, OptionalPartsDefaultAndMalformedOnesFailTheWholeTurn) {
    auto bare = json::from_text<LocalRuntimeTurn>(turn_text(R"(,"limits":null,"tool_result_note":null)"));
    ASSERT_TRUE(bare) << bare.error().to_string();
    EXPECT_TRUE(bare->images.empty());
    EXPECT_EQ(bare->limits, std::nullopt);
    EXPECT_TRUE(bare->gate_tools.empty());
    EXPECT_EQ(bare->tool_result_note, std::nullopt);

    auto full = json::from_text<LocalRuntimeTurn>(turn_text(
        R"(,"images":[["image/png","AA=="]],"limits":{"default":{"rounds":8,"seconds":90},"skill":[20,300.5],)"
        R"("skill_now":true},"gate_tools":["a"],"tool_result_note":"n")"));
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->images, (std::vector<LocalRuntimeImage>{{"image/png", "AA=="}})) << "array form of an image";
    EXPECT_EQ(full->limits, (TurnLimits{{8, 90}, {20, 300.5}, true}));
    EXPECT_EQ(full->gate_tools, std::vector<std::string>{"a"});
    EXPECT_EQ(full->tool_result_note, "n");
    EXPECT_EQ(full->tools.at(0).executor, "server");

    const std::vector<std::pair<const char*, std::string>> broken{
        {"no tools", R"({"session_id":"s","system_prompt":"p","message":"m"})"},
        {"images null", turn_text(R"(,"images":null)")},
        {"gate_tools null", turn_text(R"(,"gate_tools":null)")},
        {"limits without skill_now", turn_text(R"(,"limits":{"default":{"rounds":1,"seconds":1},"skill":{"rounds":1,"seconds":1}})")},
        {"negative rounds", turn_text(R"(,"limits":{"default":{"rounds":-1,"seconds":1},"skill":{"rounds":1,"seconds":1},"skill_now":false})")},
        {"fractional rounds", turn_text(R"(,"limits":{"default":{"rounds":1.5,"seconds":1},"skill":{"rounds":1,"seconds":1},"skill_now":false})")},
        {"a key twice", turn_text(R"(,"message":"again")")},
        {"text after the value", turn_text("") + " x"},
    };
    for (const auto& [name, text] : broken) {
        EXPECT_FALSE(json::from_text<LocalRuntimeTurn>(text)) << name;
    }
    EXPECT_TRUE(json::from_text<LocalRuntimeTurn>(turn_text("") + " \n\t"));

    EXPECT_FALSE(json::from_text<PreparedSteeringInput>(R"({"message":"m"})"));
    auto steering = json::from_text<PreparedSteeringInput>(R"({"message":"m","images":[]})");
    ASSERT_TRUE(steering);
    EXPECT_TRUE(steering->images.empty());
    const auto short_array = json::from_text<LocalRuntimeImage>(R"(["image/png"])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().to_string().find("struct LocalRuntimeImage with 2 elements"), std::string::npos)
        << short_array.error().to_string();
}

TEST(LocalRuntimeRecords, TurnImagesBecomeClaudeImageBlocksAfterTheText) {
    const std::vector<LocalRuntimeImage> images{{"image/png", "AAA"}, {"image/webp", "BBB"}};
    const auto message = local_agent::user_message("look", images);
    EXPECT_EQ(message["content"].dump(),
              R"([{"text":"look","type":"text"},)"
              R"({"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"},)"
              R"({"source":{"data":"BBB","media_type":"image/webp","type":"base64"},"type":"image"}])");
    EXPECT_EQ(local_agent::user_message("", images)["content"].size(), 2u) << "no empty text block beside images";
    EXPECT_EQ(local_agent::user_message("", {})["content"].size(), 1u) << "a message is never empty";
}

using LocalRuntime = test_support::AgentRuntimeTest;

TEST_F(LocalRuntime, TheTurnAsksForImagesAndIsJudgedByTheSingleAttemptRule) {
    auto turn = runtime::block_on(local_runtime_turn(*client_, turn_request()));
    ASSERT_TRUE(turn) << turn.error().to_string();
    EXPECT_EQ(turn->message, "cut the intro");
    ASSERT_EQ(turn->images.size(), 1u);
    EXPECT_EQ(turn->images[0].data_b64, "iVBORw0K") << "base64 passes undecoded";
    const auto turns = sent("POST", "/v0/agent/local-runtime/turn");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].target, "/v0/agent/local-runtime/turn") << "one slash after the trimmed base";
    EXPECT_EQ(turns[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(nlohmann::json::parse(turns[0].body)["locale"], "de") << "the locale travels in the chat input";
    EXPECT_EQ(turns[0].header("X-Tavik-Locale"), "");

    struct Case {
        HttpReply reply;
        std::string shown;
    };
    const std::vector<Case> cases{
        {raw_reply(403, "no"), "unauthorized (check API token)"},
        {raw_reply(401, "no"), "unauthorized (check API token)"},
        {raw_reply(404, "none"), "unexpected status 404: none"},
        {raw_reply(201, turn_text("")), "unexpected status 201: " + turn_text("")},
        {raw_reply(200, R"({"session_id":"s"})"), "network error: error decoding response body"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        stand_in_.script("POST", "/v0/agent/local-runtime/turn", {c.reply});
        auto failed = runtime::block_on(local_runtime_turn(*client_, turn_request()));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), c.shown);
        EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/turn").size(), 1u) << "never a second attempt";
        EXPECT_TRUE(sent("POST", "/v0/auth/refresh").empty()) << "no refresh";
    }
}

TEST_F(LocalRuntime, TheTurnAtAGivenBaseKeepsItAndSendsAnEmptyBearer) {
    stand_in_.script("POST", "/v0/agent/local-runtime/turn", {raw_reply(401, "")});
    auto turn = runtime::block_on(local_runtime_turn_at(*client_, turn_request(), stand_in_.base_url(), ""));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().kind, ServerError::Kind::Unauthorized);
    const auto turns = sent("POST", "/v0/agent/local-runtime/turn");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].header("Authorization").substr(0, 6), "Bearer");
    EXPECT_EQ(turns[0].header("Authorization").find("token"), std::string::npos);

    auto doubled = runtime::block_on(local_runtime_turn_at(*client_, turn_request(), stand_in_.base_url() + "/", "token-1"));
    ASSERT_FALSE(doubled);
    EXPECT_EQ(doubled.error().to_string(), "unexpected status 404: ") << "the given base is not trimmed";
}

TEST_F(LocalRuntime, AnAccountBoundTurnIsDroppedWhenTheAccountChanges) {
    auto kept = runtime::block_on(local_runtime_turn_for_account(*client_, account_, turn_request()));
    ASSERT_TRUE(kept) << kept.error().to_string();
    for (const auto change : {Change::SignOut, Change::SwitchServer}) {
        change_during("POST", "/v0/agent/local-runtime/turn", change);
        auto dropped = runtime::block_on(local_runtime_turn_for_account(*client_, account_, turn_request()));
        ASSERT_FALSE(dropped);
        EXPECT_EQ(dropped.error().to_string(), "authenticated account changed during request");
        stand_in_.on_request({});
        // The next call finds the account gone before anything is sent.
        stand_in_.clear_requests();
        auto refused = runtime::block_on(local_runtime_turn_for_account(*client_, account_, turn_request()));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/turn").empty());
        SetUp();
    }
}

TEST_F(LocalRuntime, RecordAndHoldSendTheirBodiesAndTellStatusesApart) {
    ASSERT_TRUE(runtime::block_on(local_runtime_record(*client_, "sess-1", "done", {nlohmann::json{{"t", 1}}}, std::nullopt)));
    auto recorded = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, R"({"content":"done","provider":null,"session_id":"sess-1","tools":[{"t":1}]})");
    for (int status : {201, 204}) {
        stand_in_.script("POST", "/v0/agent/local-runtime/record", {raw_reply(status, "")});
        auto failed = runtime::block_on(local_runtime_record(*client_, "s", "c", {}, "claude"));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().is_status(static_cast<std::uint16_t>(status)));
    }

    // The stand-in offers no hold: 404 is no message and no error.
    auto none = runtime::block_on(local_runtime_hold(*client_, {nlohmann::json{{"t", 1}}}, 2));
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/hold").back().body, R"({"hold":2,"tools":[{"t":1}]})");
    struct Case {
        HttpReply reply;
        std::optional<std::string> message;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases{
        {raw_reply(200, R"({"message":"keep going"})"), "keep going", ""},
        {raw_reply(200, "{}"), std::nullopt, ""},
        {raw_reply(200, R"({"message":null})"), std::nullopt, ""},
        {raw_reply(200, ""), std::nullopt, "network error: error decoding response body"},
        {raw_reply(403, ""), std::nullopt, "unauthorized (check API token)"},
        {raw_reply(500, "down"), std::nullopt, "unexpected status 500: down"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/agent/local-runtime/hold", {c.reply});
        auto answer = runtime::block_on(local_runtime_hold(*client_, {}, 0));
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error().to_string();
            EXPECT_EQ(*answer, c.message);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), c.error);
        }
    }
}

TEST_F(LocalRuntime, TheHoldWaitsPastTheClientsDefaultLimit) {
    // The client's own limit is 5 s; the hold has none.
    stand_in_.script("POST", "/v0/agent/local-runtime/hold",
                     {test::delayed(raw_reply(200, R"({"message":"later"})"), std::chrono::milliseconds(5500))});
    auto answer = runtime::block_on(local_runtime_hold(*client_, {}, 0));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, "later");
}

TEST_F(LocalRuntime, BridgeHandlersBlockPlainThreadsAndAnswerTextOrError) {
    const BridgeHandlers handlers = bridge_handlers(client_, turn_request(), "sess-9");
    ToolOutcome outcome;
    std::expected<std::vector<nlohmann::json>, std::string> images;
    std::thread bridge([&] {
        outcome = (*handlers.tool)("timeline_read", nlohmann::json{{"range", 2}});
        std::vector<nlohmann::json> frames;
        for (int i = 0; i < 5; ++i) frames.push_back({{"local_image_id", "f" + std::to_string(i)}});
        images = (*handlers.frames)(frames);
    });
    bridge.join();
    EXPECT_EQ(outcome, (ToolOutcome{"timeline_read ran", false}));
    const auto tool = sent("POST", "/v0/agent/local-runtime/tool");
    ASSERT_EQ(tool.size(), 1u);
    const auto body = nlohmann::json::parse(tool[0].body);
    EXPECT_EQ(body["session_id"], "sess-9");
    EXPECT_EQ(body["arguments"], (nlohmann::json{{"range", 2}}));
    EXPECT_EQ(body["request"]["message"], "cut the intro");
    EXPECT_EQ(tool[0].header("X-Tavik-Video-Label-Ids"), "1");
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 3u) << "only the first three frames are sent";
    EXPECT_EQ((*images)[2]["data_b64"], "frame:f2");

    struct Case {
        HttpReply reply;
        std::string error;
    };
    const std::vector<Case> cases{
        {raw_reply(401, ""), "unauthorized (check API token)"},
        {raw_reply(204, ""), "unexpected status 204: "},
        {raw_reply(200, R"({"other":1})"), "network error: error decoding response body"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/agent/local-runtime/tool", {c.reply});
        stand_in_.script("POST", "/v0/agent/local-runtime/frames", {c.reply});
        std::thread caller([&] {
            outcome = (*handlers.tool)("x", nlohmann::json::object());
            images = (*handlers.frames)({nlohmann::json{{"local_image_id", "a"}}});
        });
        caller.join();
        EXPECT_EQ(outcome, (ToolOutcome{nlohmann::json{{"error", c.error}}.dump(), true}));
        ASSERT_FALSE(images);
        EXPECT_EQ(images.error(), c.error);
    }
}

TEST_F(LocalRuntime, AChatInputThatCannotBeWrittenFailsAndNothingIsPosted) {
    // Built in code, so the reader's UTF-8 check never saw it.
    auto broken = turn_request();
    broken.message = "cut \xff here";
    auto turn = runtime::block_on(local_runtime_turn(*client_, broken));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().kind, ServerError::Kind::Serialization);
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/turn").empty());

    const BridgeHandlers handlers = bridge_handlers(client_, broken, "sess-9");
    ToolOutcome outcome;
    std::thread bridge([&] { outcome = (*handlers.tool)("timeline_read", nlohmann::json::object()); });
    bridge.join();
    EXPECT_TRUE(outcome.is_error);
    EXPECT_NE(outcome.text.find("serialization error"), std::string::npos) << outcome.text;
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/tool").empty());
}

TEST_F(LocalRuntime, ABridgeHandlerRefusesToBlockARunTimeWorker) {
    const BridgeHandlers handlers = bridge_handlers(client_, turn_request(), "sess-9");
    auto on_worker = [](std::shared_ptr<const ToolHandler> tool) -> runtime::Task<ToolOutcome> {
        co_return (*tool)("x", nlohmann::json::object());
    };
    auto hook = take_panic_hook();
    set_panic_hook([](const PanicInfo&) {});
    EXPECT_ANY_THROW(runtime::block_on(on_worker(handlers.tool)));
    set_panic_hook(std::move(hook));
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/tool").empty());
}

}  // namespace
}  // namespace tavik::server::local_runtime
