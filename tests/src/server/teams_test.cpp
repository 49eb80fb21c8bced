#include "server/teams.hpp"

#include "server/project_lookups.hpp"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/path_segment.hpp"
#include "utils/log.hpp"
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

TEST_F(TeamCall, WithoutABearerNothingIsSentAndTheRecoveryDecides) {
    client_->set_access_token(std::nullopt);
    stand_in_.clear_requests();
    auto answer = call("GET", "/v0/teams");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(stand_in_.recorded("GET", "/v0/teams").empty());
    EXPECT_LE(stand_in_.recorded("POST", "/v0/auth/refresh").size(), 1u) << "one recovery";

}

TEST_F(TeamCall, IdsReachTheServerAsOneSegment) {
    std::vector<std::string> seen;
    std::mutex mutex;
    stand_in_.add_route("GET", "/v0/teams/{}/members", [&](const test::HttpRequest& request) {
        std::lock_guard lock(mutex);
        seen.push_back(request.target);
        return json_reply(200, {{"members", nlohmann::json::array()}});
    });
    for (const char* id : {"a/b", "x?y", "%2F", "t#1"}) {
        auto segment = path_segment(id, "team id");
        ASSERT_TRUE(segment);
        auto answer = call("GET", "/v0/teams/" + *segment + "/members");
        ASSERT_TRUE(answer) << id << ": " << answer.error().to_string();
        auto as_account = call_as("GET", "/v0/teams/" + *segment + "/members");
        ASSERT_TRUE(as_account) << id << ": " << as_account.error().to_string();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/v0/teams/a%2Fb/members", "/v0/teams/a%2Fb/members",
                                              "/v0/teams/x%3Fy/members", "/v0/teams/x%3Fy/members",
                                              "/v0/teams/%252F/members", "/v0/teams/%252F/members",
                                              "/v0/teams/t%231/members", "/v0/teams/t%231/members"}));
}

TEST_F(TeamCall, ACapturedAccountKeepsItsServerAfterASwitch) {
    stand_in_.add_route("GET", "/v0/teams", [](const test::HttpRequest&) { return json_reply(200, {{"teams", 0}}); });
    ASSERT_TRUE(runtime::block_on(client_->update_config(ServerConfig{"http://127.0.0.1:9", ""})));
    stand_in_.clear_requests();
    auto answer = call_as("GET", "/v0/teams");
    ASSERT_TRUE(answer) << answer.error().to_string();
    const auto sent = stand_in_.recorded("GET", "/v0/teams");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    for (int status : {403, 404, 500}) {
        stand_in_.clear_requests();
        stand_in_.script("GET", "/v0/teams", {text_reply(status, "no")});
        auto refused = call_as("GET", "/v0/teams");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), ServerError::bad_status(static_cast<std::uint16_t>(status), "no"));
        EXPECT_EQ(stand_in_.recorded("GET", "/v0/teams").size(), 1u);
    }
}

TEST(TeamCallLimits, OnlyTheFreeFormProposalGetsLonger) {
    const std::vector<std::pair<std::string, int>> cases{
        {"/v0/teams/t/imports/free-form/proposal", 150},
        {"/v0/teams/t/imports/free-form/proposal/", 60},
        {"/v0/teams/t/imports/free-form/proposal?x=1", 60},
        {"/v0/teams/t/imports/shotgrid/proposal", 60},
        {"/v0/teams", 60},
    };
    for (const auto& [path, seconds] : cases) {
        EXPECT_EQ(teams::call_timeout(path), std::chrono::seconds(seconds)) << path;
    }
}

TEST(SupportedEnvelope, ARejectedEnvelopeIsLoggedOnceWithItsVersion) {
    const std::vector<std::pair<nlohmann::json, std::string>> cases{
        {nlohmann::json{{"version", 5}, {"activeTabId", "t"}, {"tabs", {1}}}, "5"},
        {nlohmann::json{{"version", "3"}, {"activeTabId", "t"}, {"tabs", {1}}}, "none"},
        {nlohmann::json{{"version", 3.0}, {"activeTabId", "t"}, {"tabs", {1}}}, "none"},
        {nlohmann::json{{"version", 3}, {"activeTabId", "t"}}, "3"},
    };
    for (const auto& [value, version] : cases) {
        log::Capture logs;
        (void)teams::supported_envelope_or_empty(value);
        const auto warned = logs.with_message("collab: shared canvas is not a supported envelope, opening an empty canvas");
        ASSERT_EQ(warned.size(), 1u) << value.dump();
        EXPECT_EQ(warned[0].field("version"), version) << value.dump();
        EXPECT_EQ(warned[0].field("supported"), "[3, 4]");
    }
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
