#include "commands/project/personal_sync.hpp"

#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::project::personal_sync {
namespace {

using test::json_reply;
constexpr const char* kId1 = "6f1c1a4e-8d1b-4a53-9a51-0c8f7f2e9b01";
constexpr const char* kId2 = "7a2d2b5f-9e2c-4b64-8b62-1d9f8f3fac02";

nlohmann::json entry(const char* id, const char* updated) {
    return {{"project_id", id}, {"name", std::string("P ") + id[0]}, {"updated_at", updated}};
}

class PersonalSyncListing : public tavik::commands::testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_personal_sync_commands);
        sign_in();
    }
    static std::string refused(const std::string& text) {
        return "error:" + nlohmann::json{{"code", "ProjectRepository"}, {"details", text}}.dump();
    }
};

TEST_F(PersonalSyncListing, EveryPageBecomesRecentEntriesInServerOrder) {
    stand_in_.script("GET", "/v0/projects/synced",
                     {json_reply(200, {{"projects", {entry(kId1, "2026-01-02T03:04:05+02:00")}}, {"next_cursor", "c 1"}}),
                      json_reply(200, {{"projects", {entry(kId2, "2026-02-01T00:00:00Z")}}, {"next_cursor", nullptr}})});
    const auto answer = call("list_personal_sync_projects", {{"expectedAccountId", "acct-a"}});
    ASSERT_EQ(answer.rfind("json:", 0), 0u) << answer;
    const auto listed = nlohmann::json::parse(answer.substr(5));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (nlohmann::json{{"project_id", kId1}, {"path", ""}, {"name", "P 6"},
                                         {"last_opened", "2026-01-02T01:04:05Z"}, {"server_linked", true},
                                         {"kind", "workspace"}, {"available", true}, {"ownership_kind", "personal"}}));
    EXPECT_EQ(listed[1]["project_id"], kId2);
    const auto pages = requests("GET", "/v0/projects/synced");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].query, "");
    EXPECT_EQ(pages[1].query_param("cursor"), "c 1");
    EXPECT_EQ(pages[1].header("Authorization"), "Bearer tok-a");
}

TEST_F(PersonalSyncListing, RefusesAnotherAccountARepeatedCursorAndBadEntries) {
    EXPECT_EQ(call("list_personal_sync_projects", {{"expectedAccountId", "acct-b"}}),
              refused("Project list belongs to another account"));
    EXPECT_TRUE(requests("GET", "/v0/projects/synced").empty());

    const nlohmann::json looping{{"projects", nlohmann::json::array()}, {"next_cursor", "again"}};
    stand_in_.script("GET", "/v0/projects/synced", {json_reply(200, looping), json_reply(200, looping)});
    EXPECT_EQ(call("list_personal_sync_projects", {{"expectedAccountId", "acct-a"}}),
              refused("Project list repeated its cursor"));

    stand_in_.script("GET", "/v0/projects/synced", {json_reply(403, "no")});
    EXPECT_EQ(call("list_personal_sync_projects", {{"expectedAccountId", "acct-a"}}),
              refused("unauthorized (check API token)"));

    stand_in_.script("GET", "/v0/projects/synced", {json_reply(200, {{"projects", {entry("nope", "2026-01-01T00:00:00Z")}}})});
    EXPECT_EQ(call("list_personal_sync_projects", {{"expectedAccountId", "acct-a"}}).rfind("error:{\"code\":\"ProjectRepository\"", 0),
              0u);
}

}  // namespace
}  // namespace tavik::commands::project::personal_sync
