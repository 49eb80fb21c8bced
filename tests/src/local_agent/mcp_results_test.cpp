// What the endpoint makes of tool answers: pages, argument hints, guided
// refusals, frame images and call records, and the nested tool scope.

#include <gtest/gtest.h>

#include "local_agent/mcp.hpp"
#include "local_agent/mcp_args_hint.hpp"
#include "local_agent/mcp_pages.hpp"
#include "local_agent/mcp_result.hpp"
#include "server/kept_previews.hpp"

namespace tavik::local_agent::mcp {
namespace {

using nlohmann::json;

TEST(McpPages, FirstPageNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t page;
        std::optional<std::string> remainder;
    };
    const std::string two = "\xc3\xa9";  // é
    const std::vector<Case> cases = {
        {std::string(12000, 'a'), 12000, std::nullopt},
        {std::string(12001, 'a'), 12000, "a"},
        {std::string(11999, 'a') + two, 12000, two},
        {std::string(11998, 'a') + two, 12000, std::nullopt},
        {"", 12000, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = pages::first_page(c.text, c.page);
        EXPECT_EQ(split.remainder, c.remainder) << c.text.size();
        EXPECT_EQ(split.page + split.remainder.value_or(""), c.text);
    }
}

// Text that is not UTF-8 at the cut, or a page smaller than a character,
// still gives a page of the page size, so reading on always ends.
TEST(McpPages, EveryPageMovesOn) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {std::string(10, '\x80'), 4},
        {emoji + emoji, 2},
        {"a" + std::string(10, '\xbf'), 6},
    };
    for (const auto& [text, page] : cases) {
        const auto split = pages::first_page(text, page);
        EXPECT_EQ(split.page.size(), page) << text.size();
        EXPECT_EQ(split.page + split.remainder.value_or(""), text);
    }
}

TEST(McpPages, TrailerCountsCharactersAndCursorsReadOnce) {
    auto state = std::make_shared<BridgeState>();
    std::string two_byte;
    for (int i = 0; i < 100; ++i) two_byte += "\xc3\xa9";
    const json paged = page_result(tool_result(std::string(10, 'a') + two_byte, false), state, 10);
    const std::string text = paged["content"][0]["text"];
    EXPECT_TRUE(text.starts_with(std::string(10, 'a') + "\n\n[This result continues: 100 more characters."));
    ASSERT_EQ(state->pages.size(), 1u);
    EXPECT_EQ(state->pages.begin()->second, two_byte);
    EXPECT_EQ(state->pages.begin()->first.size(), 12u);

    // Not text first, or short: unchanged.
    const json image_first = {{"content", json::array({{{"type", "image"}, {"data", std::string(50, 'x')}}})},
                              {"isError", false}};
    EXPECT_EQ(page_result(image_first, state, 10), image_first);
    const json two_items = {{"content", json::array({{{"type", "text"}, {"text", std::string(20, 'b')}},
                                                     {{"type", "image"}, {"data", "x"}}})},
                            {"isError", true}};
    const json kept = page_result(two_items, state, 10);
    EXPECT_EQ(kept["content"][1], two_items["content"][1]);
    EXPECT_EQ(kept["isError"], true);
    EXPECT_EQ(state->pages.size(), 2u) << "two paged results, two cursors";

    EXPECT_EQ(pages::read_more_tool()["inputSchema"],
              (json{{"type", "object"}, {"properties", {{"cursor", {{"type", "string"}}}}}, {"required", {"cursor"}}}));
}

TEST(McpArgsHint, ErrorsGainTakesAndSent) {
    const json schema = {{"type", "object"},
                         {"properties",
                          {{"alpha", {{"type", "string"}}},
                           {"beta", {{"type", "integer"}}},
                           {"settings",
                            {{"type", "object"},
                             {"properties", {{"gamma", json::object()}, {"delta", json::object()}}},
                             {"required", {"gamma"}}}}}},
                         {"required", {"alpha"}}};
    struct Case {
        std::string text;
        bool is_error;
        json arguments;
        std::optional<std::string> takes;  // none: unchanged
        std::string sent;
    };
    const std::vector<Case> cases = {
        {R"({"error":"invalid args for t: missing field `alpha`"})",
         true,
         {{"beta", 1}},
         "this tool takes alpha (required), beta, settings",
         "beta"},
        {R"({"error":"invalid args for t: missing field `gamma`"})",
         true,
         {{"settings", {{"delta", 1}, {"aa", 2}}}},
         "`settings` takes gamma (required), delta",
         "aa, delta"},
        {R"({"error":"invalid args for t: unknown field `nowhere`"})", true, json::object(),
         "this tool takes alpha (required), beta, settings", ""},
        {R"({"error":"invalid type: null"})",
         true,
         {{"alpha", nullptr}},
         "this tool takes alpha (required), beta, settings",
         "alpha"},
        {R"({"error":"missing field `alpha`"})", false, json::object(), std::nullopt, ""},
        {R"({"error":"something else"})", true, json::object(), std::nullopt, ""},
        {"not json", true, json::object(), std::nullopt, ""},
        {R"({"error":5})", true, json::object(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::string out = args_hint::with_parameters(c.text, c.is_error, schema, c.arguments);
        if (!c.takes) {
            EXPECT_EQ(out, c.text);
            continue;
        }
        const json parsed = json::parse(out);
        EXPECT_EQ(parsed["takes"], *c.takes) << c.text;
        EXPECT_EQ(parsed["sent"], c.sent) << c.text;
        EXPECT_EQ(out, parsed.dump()) << "compact, keys in order";
    }
    EXPECT_EQ(
        args_hint::with_parameters(R"({"error":"missing field `a`"})", true, json{{"type", "object"}}, json::object()),
        R"({"error":"missing field `a`"})")
        << "a schema without properties leaves the error";
    EXPECT_EQ(args_hint::parameters(json{{"properties", {{"b", 1}, {"a", 1}}}, {"required", "a"}}), "a, b");
    EXPECT_EQ(args_hint::parameters(json{{"properties", json::object()}}), std::nullopt);
}

TEST(McpGuide, OnlyGuidedCallsAskTheServer) {
    std::vector<std::string> asked;
    std::string reply = R"({"error":"use the guided flow"})";
    bool fail = false;
    const ServerToolHandler handler = [&](std::string_view name, const json&) -> ToolOutcome {
        asked.emplace_back(name);
        return {reply, fail};
    };
    EXPECT_EQ(guide::refusal(&handler, "create_node", {{"kind", "x"}}), std::nullopt);
    EXPECT_TRUE(asked.empty()) << "create_node without a prompt is never sent";
    EXPECT_EQ(guide::refusal(&handler, "create_node", {{"prompt", "a cat"}}), reply);
    EXPECT_EQ(guide::refusal(&handler, "other_tool", json::object()), std::nullopt);
    reply = R"({"ok":true})";
    EXPECT_EQ(guide::refusal(&handler, "scene_build_props", json::object()), std::nullopt);
    reply = R"({"error":"no"})";
    fail = true;
    EXPECT_EQ(guide::refusal(&handler, "propose_generation", json::object()), std::nullopt)
        << "an unreachable server refuses nothing";
    EXPECT_EQ(asked, (std::vector<std::string>{"create_node", "scene_build_props", "propose_generation"}));
}

TEST(McpResults, FrameImagesFromKeptPreviewsAndTheHandler) {
    namespace kept = server::kept_previews;
    const std::string png_id = kept::keep_preview_png({0x89, 'P', 'N', 'G'});
    const std::string jpeg_id = kept::keep_preview_png({0xFF, 0xD8, 0xFF});
    const json kept_text = {{"frames", json::array({{{"local_image_id", png_id}}, {{"local_image_id", jpeg_id}}})}};
    const json both = result::tool_result(kept_text.dump(), false, nullptr);
    ASSERT_EQ(both["content"].size(), 3u);
    EXPECT_EQ(both["content"][1], (json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw=="}}));
    EXPECT_EQ(both["content"][2]["mimeType"], "image/jpeg");
    EXPECT_EQ(both["isError"], false);
    EXPECT_FALSE(kept::take_preview_png(png_id)) << "each kept image reaches one result";

    const std::string only_id = kept::keep_preview_png({1, 2, 3});
    const json one_missing = {{"frames", json::array({{{"local_image_id", only_id}}, {{"local_image_id", "gone"}}})}};
    const json short_result = result::tool_result(one_missing.dump(), false, nullptr);
    ASSERT_EQ(short_result["content"].size(), 2u);
    EXPECT_EQ(short_result["content"][1]["text"], std::string(result::kFramesUnavailable));
    EXPECT_EQ(short_result["isError"], true);
    EXPECT_FALSE(kept::take_preview_png(only_id)) << "taken all the same";

    const std::string flagged_id = kept::keep_preview_png({1});
    const json flagged =
        result::tool_result(json{{"frames", {{{"local_image_id", flagged_id}}}}}.dump(), true, nullptr);
    EXPECT_EQ(flagged["content"].size(), 1u);
    EXPECT_TRUE(kept::take_preview_png(flagged_id)) << "an error result takes no image";

    const FramesHandler handler = [](const std::vector<json>& frames) -> std::expected<std::vector<json>, std::string> {
        if (frames.size() == 1) return std::vector<json>{{{"mime", "image"}, {"data_b64", "AAAA"}}};
        return std::unexpected(std::string("server down"));
    };
    const json too_short = result::tool_result(R"({"frames":[{"t":0}]})", false, &handler);
    EXPECT_EQ(too_short["isError"], true);
    EXPECT_EQ(too_short["content"][1]["text"], std::string(result::kFramesUnavailable));
    EXPECT_EQ(result::tool_result(R"({"frames":[{"t":0},{"t":1}]})", false, &handler)["isError"], true);

    for (const std::string plain : {"not json", R"({"frames":[]})", R"({"frames":[{"t":0},3]})"}) {
        EXPECT_EQ(result::tool_result(plain, false, &handler), tool_result(plain, false)) << plain;
    }
    EXPECT_EQ(call_record("local:m:1", "t", json::object(), "plain text", true)["result"], "plain text");
    EXPECT_EQ(call_record("local:m:1", "t", json::object(), R"({"a":1})", false), (json{{"arguments", json::object()},
                                                                                        {"id", "local:m:1"},
                                                                                        {"name", "t"},
                                                                                        {"result", {{"a", 1}}},
                                                                                        {"status", "ok"}}));
}

TEST(McpScope, NestedCallsLiveWhileTheirCardWaits) {
    auto bound = McpBridge::instance();
    ASSERT_TRUE(bound) << bound.error();
    std::vector<std::string> asked;
    TurnOptions options;
    options.message_id = "msg-scope";
    options.tools = {{"server_tool", "", json::object(), "server"},
                     {"app_tool", "", json::object(), "client"},
                     {"odd_tool", "", json::object(), "elsewhere"}};
    options.server_tool =
        std::make_shared<const ServerToolHandler>([&](std::string_view name, const json&) -> ToolOutcome {
            asked.emplace_back(name);
            return {R"({"error":"refused"})", false};
        });
    TurnBridge turn = (*bound)->begin_turn(std::move(options));
    const std::string card = "local:msg-scope:py1";

    EXPECT_FALSE(nested_tools_for_call(std::nullopt).has_value());
    EXPECT_FALSE(nested_tools_for_call(std::string("local")).has_value());
    EXPECT_FALSE(nested_tools_for_call(std::string("toolu_hosted")).has_value());
    const auto none = nested_tools_for_call(std::string("local:"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->error(), "originating Python tool call is no longer active");

    {
        std::lock_guard lock(turn.state()->mutex);
        turn.state()->card_senders[card] = std::make_shared<CardChannel>();
    }
    auto scope = nested_tools_for_call(card);
    ASSERT_TRUE(scope && *scope);
    const TurnToolScope& tools = **scope;
    EXPECT_FALSE(tools.server_reply("app_tool", json::object()).has_value());
    const auto served = tools.server_reply("server_tool", json::object());
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->failed) << "a reply with an error member fails though the handler succeeded";
    EXPECT_EQ(tools.server_reply("odd_tool", json::object())->text, R"({"error":"invalid advertised tool executor"})");
    EXPECT_EQ(tools.server_reply("missing", json::object())->text, R"({"error":"unknown tool: missing"})");

    // The card answered: every nested call ends, application tools too.
    EXPECT_TRUE((*bound)->send_in(card, {CardEvent::Kind::Answer, "done", false}));
    EXPECT_FALSE((*bound)->send_in(card, {CardEvent::Kind::Answer, "again", false}));
    const auto after = tools.server_reply("app_tool", json::object());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text, R"({"error":"originating Python tool call is no longer active"})");
    EXPECT_TRUE(after->failed);
    EXPECT_EQ(asked.size(), 1u);

    EXPECT_FALSE(server_tool_failed("ok", false));
    EXPECT_TRUE(server_tool_failed("ok", true));
}

TEST(McpBridgeCards, WaitingThenAnswerThenEnd) {
    auto bound = McpBridge::instance();
    ASSERT_TRUE(bound);
    TurnOptions options;
    options.message_id = "msg-cards";
    TurnBridge turn = (*bound)->begin_turn(std::move(options));
    auto channel = std::make_shared<CardChannel>();
    {
        std::lock_guard lock(turn.state()->mutex);
        turn.state()->card_senders["local:msg-cards:1"] = channel;
    }
    EXPECT_EQ((*bound)->pending_for_turn("msg-cards"), (std::vector<std::string>{"local:msg-cards:1"}));
    EXPECT_TRUE((*bound)->send_in("local:msg-cards:1", {CardEvent::Kind::WaitingForUser, "", false}));
    EXPECT_TRUE((*bound)->send_in("local:msg-cards:1", {CardEvent::Kind::Answer, "yes", false}));
    EXPECT_FALSE((*bound)->send_in("local:msg-cards:1", {CardEvent::Kind::Answer, "twice", false}));
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_EQ(channel->receive_until(soon)->kind, CardEvent::Kind::WaitingForUser);
    EXPECT_EQ(channel->receive_until(soon)->text, "yes");

    auto waiting = std::make_shared<CardChannel>();
    {
        std::lock_guard lock(turn.state()->mutex);
        turn.state()->card_senders["local:msg-cards:2"] = waiting;
        turn.state()->pages["c"] = "rest";
    }
    EXPECT_TRUE(turn.end_turn().empty());
    EXPECT_TRUE(waiting->closed()) << "an ended turn wakes its waiting calls";
    EXPECT_FALSE(waiting->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(turn.state()->pages.empty());
    EXPECT_TRUE((*bound)->pending_for_turn("msg-cards").empty());
}

}  // namespace
}  // namespace tavik::local_agent::mcp
