#include "dreamina_mcp/dreamina_reply.hpp"

#include <gtest/gtest.h>

namespace tavik::dreamina {
namespace {

using nlohmann::json;

const std::string credits =
    "Your account does not have enough Dreamina credits for this run. Top up in Dreamina, then run again.";
std::string safety(int code) {
    return "Dreamina content safety restriction (service code " + std::to_string(code) +
           "). Review the prompt and reference media before trying again.";
}

TEST(DreaminaEnvelope, FindsTheFirstBalancedGroupAndReadsIt) {
    struct Case { std::string text; std::optional<json> value; std::string error; };
    const Case cases[] = {
        {"working...\n{\"ok\":true,\"data\":{\"a\":1}}", json{{"a", 1}}, ""},
        {"] stray {\"ok\":true,\"data\":{\"s\":\"}]\"}}", json{{"s", "}]"}}, ""},
        {"{\"esc\":\"\\\"}\"} tail", json{{"esc", "\"}"}}, ""},
        {"{\"ok\":true}", json{{"ok", true}}, ""},
        {"{\"ok\":true,\"data\":null}", json(nullptr), ""},
        {"[1,2]", json{1, 2}, ""},
        {"{ unclosed", std::nullopt, "Dreamina returned no readable response"},
        {"nothing here", std::nullopt, "Dreamina returned no readable response"},
        {"{\"ok\":false}", std::nullopt, "dreamina.error: Dreamina rejected the request"},
        {R"({"ok":false,"error":{"code":"c","message":"m"}})", std::nullopt, "c: m"},
        {R"({"ok":false,"error":{"code":"c","message":"m","serviceCode":20005}})", std::nullopt, credits},
        {R"({"ok":false,"error":{"code":"c","message":"m","serviceCode":20100}})", std::nullopt, safety(20100)},
        {R"({"ok":false,"error":{"code":"c","message":"m","serviceCode":20119}})", std::nullopt, safety(20119)},
        {R"({"ok":false,"error":{"code":"c","message":"m","serviceCode":20120}})", std::nullopt,
         "c: m (service code 20120)"},
        {R"({"ok":false,"error":{"code":"c","message":"m","serviceCode":18446744073709551615}})", std::nullopt,
         "c: m"},
    };
    for (const auto& c : cases) {
        const auto got = envelope(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
    // A balanced but malformed group before a good reply: the parser's error.
    const auto malformed = envelope("{nope} {\"ok\":true}");
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().find("parse error"), std::string::npos) << malformed.error();
}

TEST(DreaminaServiceCodes, NameOnlyCreditsAndContentSafety) {
    EXPECT_EQ(service_code_message(20005), credits);
    EXPECT_EQ(service_code_message(20099), std::nullopt);
    EXPECT_EQ(service_code_message(20100), safety(20100));
    EXPECT_EQ(service_code_message(20119), safety(20119));
    EXPECT_EQ(service_code_message(20120), std::nullopt);
}

TEST(DreaminaOperationError, PrefersTheSubmissionThenTheFirstFailedResource) {
    EXPECT_EQ(operation_error(json::parse(R"({"submissionError":{"message":"no"},"resources":[]})")), "no");
    EXPECT_EQ(operation_error(json::parse(R"({"submissionError":{"message":"  "}})")), std::nullopt);
    EXPECT_EQ(operation_error(json::parse(
                  R"({"resources":[{"state":"failed","serviceCode":0},{"state":"done","serviceCode":5},
                      {"state":"failed","serviceCode":-7},{"state":"failed","serviceCode":20005}]})")),
              "Dreamina generation failed (service code -7)");
    EXPECT_EQ(operation_error(json::parse(R"({"resources":[{"state":"failed","serviceCode":20110}]})")),
              safety(20110));
    EXPECT_EQ(operation_error(json::parse(R"({"resources":{}})")), std::nullopt);
}

TEST(DreaminaReplyFields, ReadAccountsAndRequiredStrings) {
    EXPECT_EQ(account_id(json{{"userId", 12345}}), "12345");
    EXPECT_EQ(account_id(json{{"userId", "12345"}}), "12345");
    EXPECT_EQ(account_id(json{{"name", "x"}}), std::nullopt);
    EXPECT_EQ(string_field(json{{"id", " a "}}, "id"), " a ");
    EXPECT_EQ(string_field(json{{"id", " "}}, "id").error(), "Dreamina did not return id");
    EXPECT_EQ(required_param(json{{"id", 3}}, "id").error(), "Dreamina needs id");
}

}  // namespace
}  // namespace tavik::dreamina
