#include "mcp_connector/provider_identity.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

// base64url without padding of the given bytes.
std::string b64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63]};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63]};
    }
    return out;
}

std::string jwt(const json& claims) { return "eyJhbGciOiJub25lIn0." + b64url(claims.dump()) + ".sig"; }

TEST(TokenAccount, EmailThenSubjectElseNothing) {
    const std::string padded_payload = b64url(R"({"sub":"x"})") + "=";
    struct Case { std::string token; std::optional<std::string> account; };
    const Case cases[] = {
        {jwt({{"email", "Ann@x.test"}, {"sub", "s"}}), "Ann@x.test"},
        {jwt({{"email", "  "}, {"sub", "42"}}), "subject:42"},
        {jwt({{"email", " a@x "}}), " a@x "},
        {jwt({{"sub", 42}}), std::nullopt},
        {jwt(json::array()), std::nullopt},
        {"onlyonepiece", std::nullopt},
        {"h." + padded_payload + ".s", std::nullopt},
        {"h." + b64url("not json") + ".s", std::nullopt},
        {"h." + b64url(R"({"sub":"p"})"), "subject:p"},
    };
    for (const auto& c : cases) EXPECT_EQ(token_account(c.token), c.account) << c.token;
}

TEST(ProviderIdentityReply, RunwayTeamsAndKlingUsers) {
    const auto structured = [](json value) { return ToolReply{.text = "", .structured = std::move(value)}; };
    const std::string unidentified = "provider did not identify its connection";
    const std::string unavailable = "provider account identity unavailable";
    struct Case { ConnectorId id; ToolReply reply; std::optional<ProviderAccount> account; std::string error; };
    const Case cases[] = {
        {ConnectorId::runway,
         structured({{"authenticated", true}, {"team", {{"id", 7}, {"name", "  Studio\x07 One  "}}}}),
         ProviderAccount{"7", "Studio One"}, ""},
        {ConnectorId::runway, structured({{"authenticated", true}, {"team", {{"id", "t"}}}}),
         ProviderAccount{"t", std::nullopt}, ""},
        {ConnectorId::runway,
         structured({{"authenticated", true}, {"team", {{"id", 1}, {"name", std::string(100, 'n')}}}}),
         ProviderAccount{"1", std::string(80, 'n')}, ""},
        {ConnectorId::runway, structured({{"authenticated", true}, {"team", {{"id", 1}, {"name", "\xc2\x85"}}}}),
         ProviderAccount{"1", std::nullopt}, ""},
        {ConnectorId::runway, structured({{"authenticated", false}, {"team", {{"id", 7}}}}), std::nullopt,
         unidentified},
        {ConnectorId::runway, structured({{"authenticated", true}, {"team", {{"id", -3}}}}), std::nullopt,
         unidentified},
        {ConnectorId::runway, structured({{"authenticated", true}, {"team", {{"id", 1.5}}}}), std::nullopt,
         unidentified},
        {ConnectorId::kling, ToolReply{.text = R"({"user":{"userId":" u-1 "}})"}, ProviderAccount{" u-1 ", {}}, ""},
        {ConnectorId::kling, ToolReply{.text = R"({"user":{"userId":"  "}})"}, std::nullopt, unidentified},
        {ConnectorId::kling, ToolReply{.text = "not json"}, std::nullopt, unavailable},
        {ConnectorId::kling, ToolReply{.text = R"({"user":{"userId":"u"}})", .is_error = true}, std::nullopt,
         unavailable},
        {ConnectorId::magnific, structured({{"user", {{"userId", "u"}}}}), std::nullopt, unidentified},
    };
    for (const auto& c : cases) {
        const auto got = from_reply(c.id, c.reply);
        if (c.account) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.account);
        } else {
            EXPECT_EQ(got.error(), c.error) << c.reply.text;
        }
    }
}

TEST(AccountLabel, TrimmedAndAtMostEightyCharacters) {
    EXPECT_EQ(label_value("  Work  ").value(), "Work");
    EXPECT_EQ(label_value("   ").value(), std::nullopt);
    const std::string eighty_letters = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "\xc3\xa9";  // é, two bytes each
        return s;
    }();
    EXPECT_EQ(label_value(eighty_letters).value(), eighty_letters);
    EXPECT_EQ(label_value(eighty_letters + "x").error(), "account name must be at most 80 characters");
}

}  // namespace
}  // namespace tavik::mcp_connector
