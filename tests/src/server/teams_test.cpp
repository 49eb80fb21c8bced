#include "server/teams.hpp"

#include "server/project_lookups.hpp"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server {
namespace {

using test::HttpReply;
using test::json_reply;

HttpReply text_reply(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = "application/json";
    return reply;
}

class TeamCall : public ::testing::Test {
protected:
    void SetUp() override {
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "///", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        account_ = AccountBearer{"acct-a", "token-1", stand_in_.base_url(), client_->auth_epoch()};
    }
    void TearDown() override { identity_cache::clear(); }

    std::expected<nlohmann::json, ServerError> call(std::string method, std::string path,
                                                    std::optional<nlohmann::json> body = std::nullopt) {
        return runtime::block_on(client_->team_api(std::move(method), std::move(path), std::move(body)));
    }
    std::expected<nlohmann::json, ServerError> call_as(std::string method, std::string path,
                                                       std::optional<nlohmann::json> body = std::nullopt) {
        return runtime::block_on(
            client_->team_api_with_account(account_, std::move(method), std::move(path), std::move(body)));
    }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
    AccountBearer account_;
};

TEST_F(TeamCall, AnswersAreTrimmedJsonAndRefusalsKeepTheBody) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::string shown;  // "json:<dump>" or the error's text
    };
    const std::vector<Case> cases{
        {"object", text_reply(200, " {\"b\":1,\"a\":[2]}\n"), R"(json:{"a":[2],"b":1})"},
        {"empty 204", text_reply(204, ""), "json:null"},
        {"white space only", text_reply(200, " \n\t"), "json:null"},
        {"not JSON", text_reply(200, "<html>"), "serialization error:"},
        {"403 keeps its body", text_reply(403, "{\"detail\":\"no\"}"), R"(unexpected status 403: {"detail":"no"})"},
        {"409 byte for byte", text_reply(409, "project_document_patch_base_conflict "),
         "unexpected status 409: project_document_patch_base_conflict "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool with_account : {false, true}) {
            stand_in_.script("PATCH", "/v0/collab/x", {c.reply});
            auto answer = with_account ? call_as("PATCH", "/v0/collab/x", nlohmann::json{{"z", 1}, {"a", 2}})
                                       : call("PATCH", "/v0/collab/x", nlohmann::json{{"z", 1}, {"a", 2}});
            const std::string shown = answer ? "json:" + answer->dump() : answer.error().to_string();
            EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown) << shown;
        }
    }
    const auto sent = stand_in_.recorded("PATCH", "/v0/collab/x");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body, R"({"a":2,"z":1})") << "keys in ascending byte order";
    EXPECT_EQ(sent[0].target, "/v0/collab/x") << "one / before v0";
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
}

TEST_F(TeamCall, OnlyTheUserCallRecoversFromA401) {
    // Every request is followed by a renewed token, as if another task had
    // refreshed meanwhile, so each recovery succeeds without a refresh.
    std::atomic<int> renewed{1};
    for (int i = 2; i < 9; ++i) stand_in_.add_account("token-" + std::to_string(i), "acct-a");
    stand_in_.on_request([this, &renewed](const test::HttpRequest&) {
        client_->set_access_token("token-" + std::to_string(++renewed));
    });
    stand_in_.script("GET", "/v0/collab/y", {json_reply(401, {}), json_reply(200, {{"ok", true}})});
    auto recovered = call("GET", "/v0/collab/y");
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/collab/y").size(), 2u);

    stand_in_.clear_requests();
    stand_in_.script("GET", "/v0/collab/y", {json_reply(401, {})});
    auto refused = call_as("GET", "/v0/collab/y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ServerError::Kind::NotAuthenticated);
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/collab/y").size(), 1u) << "no refresh, no retry";

    stand_in_.clear_requests();
    stand_in_.script("GET", "/v0/collab/y", {json_reply(401, {}), json_reply(401, {}), json_reply(200, {})});
    auto twice = call("GET", "/v0/collab/y");
    EXPECT_EQ(stand_in_.scripted_left(), 1u) << "no third request";
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, ServerError::Kind::NotAuthenticated);
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/collab/y").size(), 2u);

    EXPECT_EQ(call("TRACE", "/v0/collab/y").error().kind, ServerError::Kind::Refused);
    EXPECT_EQ(call("GET", "/v1/collab/y").error().kind, ServerError::Kind::InvalidUrl);
}

TEST(SupportedEnvelope, KeepsVersionThreeAndFourAndEmptiesTheRest) {
    const nlohmann::json empty{{"version", 3}, {"activeTabId", ""}, {"tabs", nlohmann::json::array()}};
    const nlohmann::json v4{{"version", 4}, {"activeTabId", "t"}, {"tabs", {1}}, {"more", 1}};
    EXPECT_EQ(teams::supported_envelope_or_empty(v4), v4);
    for (const auto& bad : {nlohmann::json{{"version", 4.0}, {"activeTabId", "t"}, {"tabs", {1}}},
                            nlohmann::json{{"version", 5}, {"activeTabId", "t"}, {"tabs", {1}}},
                            nlohmann::json{{"version", 3}, {"activeTabId", 1}, {"tabs", {1}}},
                            nlohmann::json{{"version", 3}, {"activeTabId", "t"}, {"tabs", {{"a", 1}}}},
                            nlohmann::json::array()}) {
        EXPECT_EQ(teams::supported_envelope_or_empty(bad), empty) << bad.dump();
    }
    EXPECT_EQ(teams::supported_envelope_or_empty(std::nullopt), empty);
}

}  // namespace
}  // namespace tavik::server

namespace tavik::server::project_lookups {
namespace {

TEST(SharedCanvas, TheEnvelopeIsCheckedAndTheRestKept) {
    const nlohmann::json empty{{"version", 3}, {"activeTabId", ""}, {"tabs", nlohmann::json::array()}};
    const nlohmann::json good{{"envelope", {{"version", 4}, {"activeTabId", "a"}, {"tabs", {1}}}}, {"rev", 2}};
    EXPECT_EQ(with_checked_envelope(good), good);
    for (const nlohmann::json& version : {nlohmann::json(2), nlohmann::json(3.0), nlohmann::json("3")}) {
        auto answer = good;
        answer["envelope"]["version"] = version;
        EXPECT_EQ(with_checked_envelope(answer), (nlohmann::json{{"envelope", empty}, {"rev", 2}})) << version.dump();
    }
    auto no_tabs = good;
    no_tabs["envelope"].erase("tabs");
    EXPECT_EQ(with_checked_envelope(no_tabs)["envelope"], empty);
    EXPECT_EQ(with_checked_envelope(nullptr), (nlohmann::json{{"envelope", empty}}));
    EXPECT_EQ(with_checked_envelope(nlohmann::json::array({1})), (nlohmann::json{{"envelope", empty}}));
}

}  // namespace
}  // namespace tavik::server::project_lookups
