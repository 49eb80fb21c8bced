#include "commands/server/account_service_commands.hpp"

#include <chrono>

#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;

class AccountServiceCommands : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_account_service_commands);
        sign_in();
    }
    std::string bearer_of(const test::HttpRequest& request) const { return request.header("Authorization"); }
};

TEST_F(AccountServiceCommands, PreferencesPassThroughUnchanged) {
    const json entries = {{"theme", "dark"}, {"layout", {{"panes", {1, 2}}, {"hidden", nullptr}}}, {"n", 1.5}};
    EXPECT_EQ(call("preferences_merge", {{"preferences", entries}}), answered({{"preferences", entries}}));
    const auto put = requests("PUT", "/v0/preferences");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(json::parse(put[0].body), json({{"preferences", entries}}));
    EXPECT_EQ(put[0].header("X-Tavik-Client-Version"), "0.80.0");
    EXPECT_EQ(bearer_of(put[0]), "Bearer tok-a");
    EXPECT_EQ(put[0].path, "/v0/preferences") << "trailing slashes of the base URL are dropped";
    EXPECT_EQ(call("preferences_get"), answered({{"preferences", entries}}));

    stand_in_.script("GET", "/v0/onboarding/progress", {json_reply(200, {{"generated", true}, {"agent_requested", false}, {"x", 1}})});
    EXPECT_EQ(call("onboarding_progress"), R"(json:{"generated":true,"agent_requested":false})");
    stand_in_.script("GET", "/v0/preferences", {json_reply(500, "down")});
    EXPECT_EQ(call("preferences_get"), error("unexpected status 500: \"down\""));
}

TEST_F(AccountServiceCommands, TheFrameRecoversOnceFromA401) {
    const auto grant = stand_in_.issue_grant("acct-a");
    client_->set_access_token("stale");
    runtime::block_on(client_->set_refresh_token(grant.refresh_token));
    stand_in_.set_notifications({{"items", json::array()}, {"unread_count", 4}});
    EXPECT_EQ(call("server_list_notifications", {{"limit", 10}, {"unreadOnly", false}}),
              R"(json:{"items":[],"unread_count":4,"next_cursor":null})");
    const auto listed = requests("GET", "/v0/notifications");
    ASSERT_EQ(listed.size(), 2u) << "401, recovery, exactly one more request";
    EXPECT_EQ(bearer_of(listed[0]), "Bearer stale");
    EXPECT_NE(bearer_of(listed[1]), "Bearer stale");

    // Signed out without an API key: nothing to send, and the recovery fails.
    client_->set_access_token(std::nullopt);
    runtime::block_on(client_->set_refresh_token(std::nullopt));
    stand_in_.clear_requests();
    EXPECT_TRUE(call("server_mark_all_notifications_read").starts_with("error:"));
    EXPECT_TRUE(requests("POST", "/v0/notifications/read-all").empty());
}

TEST_F(AccountServiceCommands, NotificationQueriesAndBodies) {
    struct Case {
        json args;
        std::vector<std::pair<std::string, std::string>> query;
    };
    const std::vector<Case> cases{
        {{{"limit", 0}, {"unreadOnly", false}}, {{"limit", "0"}, {"unread_only", "false"}}},
        {{{"limit", 4294967295u}, {"unreadOnly", true}, {"cursor", nullptr}}, {{"limit", "4294967295"}, {"unread_only", "true"}}},
        {{{"limit", 5}, {"unreadOnly", true}, {"cursor", ""}}, {{"limit", "5"}, {"unread_only", "true"}, {"cursor", ""}}},
        {{{"limit", 5}, {"unreadOnly", true}, {"cursor", "a&b=c"}}, {{"limit", "5"}, {"unread_only", "true"}, {"cursor", "a&b=c"}}},
    };
    for (const Case& c : cases) {
        stand_in_.clear_requests();
        EXPECT_TRUE(call("server_list_notifications", c.args).starts_with("json:")) << c.args.dump();
        const auto sent = requests("GET", "/v0/notifications");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].query_pairs(), c.query) << c.args.dump();
    }
    EXPECT_TRUE(call("server_list_notifications", {{"limit", -1}, {"unreadOnly", true}}).starts_with("error:"));
    EXPECT_TRUE(call("server_mark_notifications_read", {{"ids", nullptr}}).starts_with("error:"));

    stand_in_.clear_requests();
    call("server_mark_notifications_read", {{"ids", json::array()}});
    call("server_mark_all_notifications_read");
    EXPECT_EQ(json::parse(requests("POST", "/v0/notifications/read").at(0).body), json({{"ids", json::array()}}));
    EXPECT_EQ(json::parse(requests("POST", "/v0/notifications/read-all").at(0).body), json({{"before", nullptr}}));

    stand_in_.script("GET", "/v0/notifications", {json_reply(404, {}), json_reply(204, "")});
    EXPECT_EQ(call("server_list_notifications", {{"limit", 1}, {"unreadOnly", true}}),
              R"(json:{"items":[],"unread_count":0,"next_cursor":null})");
    EXPECT_TRUE(call("server_list_notifications", {{"limit", 1}, {"unreadOnly", true}}).starts_with(
        error("unexpected status 204: ").substr(0, 30)));
    stand_in_.script("POST", "/v0/notifications/read", {json_reply(404, {})});
    EXPECT_EQ(call("server_mark_notifications_read", {{"ids", {"n1"}}}), answered({{"unread_count", 0}}));
    stand_in_.script("GET", "/v0/notifications", {json_reply(200, {{"items", {{{"id", 1}, {"kind", "k"}, {"created_at", "t"}}}}})});
    EXPECT_TRUE(call("server_list_notifications", {{"limit", 1}, {"unreadOnly", true}}).starts_with(error("network error: ").substr(0, 20)));
}

TEST_F(AccountServiceCommands, ConsentsTheNodeNameAndThePublicRecords) {
    EXPECT_TRUE(call("consent_record", {{"consent", {"tos", "3", "ko", "shown"}}}).starts_with("json:"));
    const auto posted = requests("POST", "/v0/consents");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"consentType":"tos","docVersion":"3","locale":"ko","shownText":"shown"})");
    EXPECT_EQ(posted[0].header("X-Tavik-Client-Version"), "0.80.0");
    EXPECT_TRUE(call("consent_record", {{"consent", {{"consentType", "a"}, {"docVersion", 3}, {"locale", ""}, {"shownText", ""}}}})
                    .starts_with("error:"));
    EXPECT_EQ(requests("POST", "/v0/consents").size(), 1u) << "a refused record is never sent";

    stand_in_.script("POST", "/v0/naming/node", {json_reply(200, {{"name", "Opening shot"}, {"x", 1}}), json_reply(401, {})});
    EXPECT_EQ(call("server_suggest_node_name", {{"prompt", "a beach"}, {"lang", "en"}}), answered("Opening shot"));
    EXPECT_EQ(call("server_suggest_node_name", {{"prompt", "a beach"}, {"lang", "en"}}), error("unauthorized (check API token)"));
    const auto named = requests("POST", "/v0/naming/node");
    ASSERT_EQ(named.size(), 2u) << "no recovery, no retry";
    EXPECT_EQ(named[0].body, R"({"lang":"en","prompt":"a beach"})");

    stand_in_.script("GET", "/v0/app/notices", {json_reply(404, {}), json_reply(401, "no")});
    EXPECT_EQ(call("server_list_system_notices", {{"locale", "ko KR"}}), answered({{"notices", json::array()}}));
    EXPECT_EQ(call("server_list_system_notices", {{"locale", "en"}}), error("unexpected status 401: \"no\""));
    const auto notices = requests("GET", "/v0/app/notices");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].query_param("locale"), "ko KR");
    EXPECT_EQ(notices[0].header("Authorization"), "") << "published for everyone: no bearer";

    stand_in_.script("GET", "/v0/app/release-notes", {json_reply(404, {})});
    EXPECT_EQ(call("server_current_release_notes"), "json:null");
    const auto notes = requests("GET", "/v0/app/release-notes");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].query_param("target"), "linux");
    EXPECT_EQ(notes[0].query_param("arch"), "x86_64");
}

TEST_F(AccountServiceCommands, OverlaySplitHasItsOwnStatusesAndLimit) {
    const json request = {{"prompt", "p"}, {"task", "t"}, {"lang", "en"}, {"fps", 30}};
    stand_in_.script("POST", "/v0/prompt/overlay-split",
                     {json_reply(401, {}), json_reply(403, {{"detail", "plan"}}), json_reply(200, "nope"),
                      test::delayed(json_reply(200, {{"has_overlay", false}, {"background_prompt", "b"}}),
                                    std::chrono::milliseconds(6500))});
    EXPECT_EQ(call("server_overlay_split", {{"request", request}}), error("unauthorized (check API token)"));
    EXPECT_EQ(requests("POST", "/v0/prompt/overlay-split").size(), 1u);
    EXPECT_EQ(call("server_overlay_split", {{"request", request}}), error(R"(forbidden: {"detail":"plan"})"));
    EXPECT_TRUE(call("server_overlay_split", {{"request", request}}).starts_with(error("serialization error: ").substr(0, 27)));
    // Slower than the usual 5 s limit, within its own 30 s.
    EXPECT_EQ(call("server_overlay_split", {{"request", request}}),
              R"(json:{"has_overlay":false,"background_prompt":"b","overlays":[],"kept_in_scene_text":[],)"
              R"("confidence":0.0,"rationale":""})");
    EXPECT_EQ(json::parse(requests("POST", "/v0/prompt/overlay-split").at(0).body), request);
}

}  // namespace
}  // namespace tavik::commands::testing
