#include "commands/collab_teams/collab_teams.hpp"

#include "src/commands/collab_teams/forwarded_cases.hpp"
#include "support/product_server/team_routes.hpp"

namespace tavik::commands::testing {
namespace {

using test::json_reply;

class CollabTeamsCommands : public ForwardingFixture {
protected:
    void SetUp() override {
        start(&collab_teams::register_commands);
        sign_in();
    }
};

TEST_F(CollabTeamsCommands, EachCommandSendsItsRouteAndBodyWithIdsAsOneSegment) {
    echo_unserved_routes();
    const nlohmann::json providers = {{{"provider", "a"}, {"weight", 2}}};
    expect_forwarded({
        {"teams_create", {{"name", ""}}, "POST", "/v0/teams", {{"name", ""}}},
        {"teams_join", {{"code", " ABC "}}, "POST", "/v0/teams/join", {{"code", " ABC "}}},
        {"team_rename", {{"teamId", "a/b"}, {"name", "N"}}, "PATCH", "/v0/teams/a%2Fb", {{"name", "N"}}},
        {"team_create_invite", {{"teamId", "t"}, {"label", "L"}, {"email", ""}, {"role", "editor"}}, "POST",
         "/v0/teams/t/invites", {{"label", "L"}, {"email", ""}, {"role", "editor"}}},
        {"team_set_member_role", {{"teamId", "x?y"}, {"userId", "%2F"}, {"role", "viewer"}}, "PATCH",
         "/v0/teams/x%3Fy/members/%252F", {{"role", "viewer"}}},
        {"farm_pipeline_parameters_set", {{"teamId", "t"}, {"slug", "s#1"}, {"parameters", {1, "two"}}}, "PUT",
         "/v0/teams/t/farm/pipelines/s%231/parameters", {{"parameters", {1, "two"}}}},
        {"team_model_route_save", {{"teamId", "t"}, {"model", "m/v2"}, {"providers", providers}}, "PUT",
         "/v0/teams/t/model-routes/m%2Fv2", {{"providers", providers}}},
        {"team_provider_key_save", {{"teamId", "t"}, {"provider", "p"}, {"values", nullptr}}, "PUT",
         "/v0/teams/t/provider-keys/p", {{"values", nullptr}}},
        {"farm_key_mint", {{"teamId", "t"}, {"label", ""}}, "POST", "/v0/teams/t/farm/keys", {{"label", ""}}},
    });
}

TEST_F(CollabTeamsCommands, AnswersAndRefusalsReachThePageAsTheServerGaveThem) {
    stand_in_.script("PATCH", "/v0/teams/{}", {json_reply(204, ""), json_reply(403, "not yours"), {200, "{oops"}});
    EXPECT_EQ(call("team_rename", {{"teamId", "t"}, {"name", "N"}}), "json:null");
    EXPECT_EQ(call("team_rename", {{"teamId", "t"}, {"name", "N"}}), error("unexpected status 403: \"not yours\""));
    EXPECT_EQ(requests("PATCH", "/v0/teams/t").size(), 2u);
    EXPECT_EQ(call("team_rename", {{"teamId", "t"}, {"name", "N"}}).rfind("error:\"serialization error: ", 0), 0u);
    // Ids that would name another route are refused before anything is sent.
    const auto before = stand_in_.recorded().size();
    EXPECT_EQ(call("team_rename", {{"teamId", ".."}, {"name", "N"}}).rfind("error:", 0), 0u);
    EXPECT_EQ(call("team_create_invite", {{"teamId", "t"}, {"label", "L"}, {"email", 3}, {"role", "r"}}).rfind("error:", 0),
              0u);
    EXPECT_EQ(stand_in_.recorded().size(), before);
}

TEST_F(CollabTeamsCommands, TheSetupPromptIsPublicAndComesWithTheTrimmedBase) {
    client_->set_access_token(std::nullopt);
    stand_in_.script("GET", "/v0/farm/setup-prompt",
                     {{200, "Connect {server}\n", "text/plain"}, {204, ""}, {503, "later"}});
    const std::string base = stand_in_.base_url();
    EXPECT_EQ(call("farm_setup_prompt"),
              answered({{"server_url", base}, {"template", "Connect {server}\n"}}));
    EXPECT_EQ(call("farm_setup_prompt"), answered({{"server_url", base}, {"template", ""}}));
    EXPECT_EQ(call("farm_setup_prompt"), error("unexpected status 503: later"));
    const auto sent = requests("GET", "/v0/farm/setup-prompt");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/v0/farm/setup-prompt");
    EXPECT_EQ(sent[0].header("Authorization"), "");
}

TEST_F(CollabTeamsCommands, ATeamIsCreatedAndRenamedOnTheStandIn) {
    auto teams = test::StandInTeams::install(stand_in_);
    EXPECT_EQ(call("teams_create", {{"name", "Crew"}}), answered({{"name", "Crew"}, {"team_id", "team-1"}}));
    EXPECT_EQ(call("team_rename", {{"teamId", "team-1"}, {"name", "Crew B"}}),
              answered({{"name", "Crew B"}, {"team_id", "team-1"}}));
    EXPECT_EQ(teams->teams()[0]["name"], "Crew B");
    EXPECT_EQ(call("team_rename", {{"teamId", "team-9"}, {"name", "X"}}),
              error(R"(unexpected status 404: {"detail":"no such team"})"));
}

}  // namespace
}  // namespace tavik::commands::testing
