#include "mcp_connector/balances.hpp"

#include <gtest/gtest.h>

#include "mcp_connector/adapter_calls.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

TEST(ConnectorBalanceParse, HiggsfieldStructuredThenText) {
    const auto h = ConnectorId::higgsfield;
    struct Case {
        const char* name;
        ToolReply reply;
        std::optional<ConnectorBalance> balance;
    };
    const Case cases[] = {
        {"structured wins",
         {.text = "Credits: 1", .structured = json{{"credits", 250}, {"subscription_plan_type", "pro"}}, .is_error = false},
         ConnectorBalance{h, 250.0, "pro"}},
        {"text lines",
         {.text = "Balance\nCredits:   1520.5\nPlan: Creator Monthly\n", .structured = std::nullopt, .is_error = false},
         ConnectorBalance{h, 1520.5, "Creator"}},
        {"thousands comma", {.text = "Credits: 1,520", .structured = std::nullopt, .is_error = false}, std::nullopt},
        {"table cell", {.text = "| Credits: 75| left |", .structured = std::nullopt, .is_error = false},
         ConnectorBalance{h, 75.0, std::nullopt}},
        {"string credits fall back to the text",
         {.text = "Credits: 9", .structured = json{{"credits", "9"}}, .is_error = false}, ConnectorBalance{h, 9.0, std::nullopt}},
        {"no figure", {.text = "nothing here", .structured = std::nullopt, .is_error = false}, std::nullopt},
        {"a word is no figure", {.text = "Credits: inf", .structured = std::nullopt, .is_error = false}, std::nullopt},
    };
    for (const auto& one : cases) EXPECT_EQ(parse_balance(h, one.reply), one.balance) << one.name;
}

TEST(ConnectorBalanceParse, AnswerWritesNullForCreditsThatAreNotFinite) {
    EXPECT_EQ(balance_answer({ConnectorId::runway, 40.0, std::nullopt}),
              (BalanceAnswer{ConnectorId::runway, 40.0, std::nullopt}));
    EXPECT_EQ(balance_answer({ConnectorId::kling, std::numeric_limits<double>::infinity(), "vip"}).credits, std::nullopt);
}

TEST(AdapterReplyReaders, PayloadAndFirstLine) {
    const auto text = [](std::string t) { return ToolReply{.text = std::move(t), .structured = std::nullopt, .is_error = false}; };
    EXPECT_EQ(adapters::payload(ToolReply{.text = "{}", .structured = json{{"a", 1}}, .is_error = false}), (json{{"a", 1}}));
    EXPECT_EQ(adapters::payload(text("Here it is: {\"a\":2}  \n")), (json{{"a", 2}}));
    EXPECT_EQ(adapters::payload(text("{\"a\":2} and more")), json(nullptr));
    // Only the first brace is tried.
    EXPECT_EQ(adapters::payload(text("a {b then {\"a\":3}")), json(nullptr));
    EXPECT_EQ(adapters::payload(text("no json")), json(nullptr));

    EXPECT_EQ(adapters::first_line("one\r\ntwo"), "one");
    EXPECT_EQ(adapters::first_line(""), "");
    EXPECT_EQ(adapters::first_line(std::string(500, 'x')), std::string(300, 'x'));
    std::string wide;
    for (int i = 0; i < 310; ++i) wide += "\u00e9";
    EXPECT_EQ(adapters::first_line(wide).size(), 600u);
}

}  // namespace
}  // namespace tavik::mcp_connector
