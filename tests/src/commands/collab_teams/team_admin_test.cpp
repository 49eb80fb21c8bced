#include "commands/collab_teams/team_admin.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/collab/shared_project_commands.hpp"
#include "commands/collab_teams/pipeline_mark.hpp"
#include "platform/invoke_bridge.hpp"
#include "src/commands/collab_teams/forwarded_cases.hpp"
#include "support/product_server/team_admin_routes.hpp"

namespace tavik::commands::testing {
namespace {

class TeamAdminCommands : public ForwardingFixture {
protected:
    void SetUp() override {
        start(&collab_teams::register_admin_commands);
        // The grants and reviews of a team project forward the same way.
        ASSERT_TRUE(collab::register_shared_project_commands(dispatcher_));
        sign_in();
    }

    // A route of its own, which the stand-in records whole (the echo of
    // unserved routes takes the stand-in's own routing away).
    void serve_seen(const std::string& method, const std::string& pattern) {
        stand_in_.add_route(method, pattern, [](const test::HttpRequest& request) {
            return test::json_reply(200, {{"seen", request.method + " " + request.target}});
        });
    }

    std::string write_file(const std::string& name, std::string bytes) {
        const auto path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

const std::string PNG_HEAD("\x89PNG\r\n\x1a\n", 8);

TEST_F(TeamAdminCommands, EachCommandSendsItsMethodRouteAndBodyWithIdsAsOneSegment) {
    echo_unserved_routes();
    const nlohmann::json role = {{"name", "Editor"}, {"permissions", {"edit"}}};
    const nlohmann::json list = {1, "two", nullptr};
    expect_forwarded({
        {"teams_list", {}, "GET", "/v0/teams", nullptr},
        {"team_settings", {{"teamId", "a/b"}}, "GET", "/v0/teams/a%2Fb/settings", nullptr},
        {"team_delete", {{"teamId", "x?y"}}, "DELETE", "/v0/teams/x%3Fy", nullptr},
        {"team_members", {{"teamId", "%2F"}}, "GET", "/v0/teams/%252F/members", nullptr},
        {"team_remove_member", {{"teamId", "t"}, {"userId", "a/b"}}, "DELETE", "/v0/teams/t/members/a%2Fb",
         nullptr},
        {"team_leave", {{"teamId", "x?y"}}, "DELETE", "/v0/teams/x%3Fy/members/me", nullptr},
        {"team_invites", {{"teamId", "t"}}, "GET", "/v0/teams/t/invites", nullptr},
        {"team_revoke_invite", {{"teamId", "t"}, {"inviteId", "%2F"}}, "DELETE", "/v0/teams/t/invites/%252F",
         nullptr},
        {"team_roles", {{"teamId", "t"}}, "GET", "/v0/teams/t/roles", nullptr},
        {"team_role_create", {{"teamId", "a/b"}, {"body", role}}, "POST", "/v0/teams/a%2Fb/roles", role},
        {"team_role_update", {{"teamId", "t"}, {"roleId", "x?y"}, {"body", list}}, "PATCH",
         "/v0/teams/t/roles/x%3Fy", list},
        {"team_role_delete", {{"teamId", "t"}, {"roleId", "r#1"}}, "DELETE", "/v0/teams/t/roles/r%231", nullptr},
        {"team_projects", {{"teamId", "t"}}, "GET", "/v0/teams/t/projects", nullptr},
        {"team_unshare_project", {{"teamId", "t"}, {"projectId", "a/b"}}, "DELETE", "/v0/teams/t/projects/a%2Fb",
         nullptr},
        {"team_project_grants", {{"teamId", "t"}, {"projectId", "%2F"}}, "GET",
         "/v0/teams/t/projects/%252F/grants", nullptr},
        {"team_set_project_grant", {{"teamId", "t"}, {"projectId", "p"}, {"userId", "a/b"}, {"level", "edit"}},
         "PUT", "/v0/teams/t/projects/p/grants/a%2Fb", {{"level", "edit"}}},
        {"team_set_project_grant", {{"teamId", "t"}, {"projectId", "p"}, {"userId", "u"}, {"level", ""}}, "PUT",
         "/v0/teams/t/projects/p/grants/u", {{"level", ""}}},
        {"team_set_project_grant", {{"teamId", "t"}, {"projectId", "p"}, {"userId", "x?y"}}, "DELETE",
         "/v0/teams/t/projects/p/grants/x%3Fy", nullptr},
        {"team_set_project_grant", {{"teamId", "t"}, {"projectId", "p"}, {"userId", "u"}, {"level", nullptr}},
         "DELETE", "/v0/teams/t/projects/p/grants/u", nullptr},
        {"team_reviews", {{"teamId", "x?y"}, {"projectId", "p"}}, "GET", "/v0/teams/x%3Fy/projects/p/reviews",
         nullptr},
        {"team_provider_keys", {{"teamId", "t"}}, "GET", "/v0/teams/t/provider-keys", nullptr},
        {"team_provider_key_validate", {{"teamId", "t"}, {"provider", "a/b"}}, "POST",
         "/v0/teams/t/provider-keys/a%2Fb/validate", nullptr},
        {"team_provider_key_balance", {{"teamId", "t"}, {"provider", "x?y"}}, "GET",
         "/v0/teams/t/provider-keys/x%3Fy/balance", nullptr},
        {"team_provider_key_revoke", {{"teamId", "t"}, {"provider", "%2F"}}, "DELETE",
         "/v0/teams/t/provider-keys/%252F", nullptr},
        {"farm_keys", {{"teamId", "a/b"}}, "GET", "/v0/teams/a%2Fb/farm/keys", nullptr},
        {"farm_key_revoke", {{"teamId", "t"}, {"keyId", "x?y"}}, "DELETE", "/v0/teams/t/farm/keys/x%3Fy", nullptr},
        {"farm_pipelines", {{"teamId", "t"}}, "GET", "/v0/teams/t/farm/pipelines", nullptr},
        {"farm_pipeline_delete", {{"teamId", "t"}, {"slug", "%2F"}}, "DELETE", "/v0/teams/t/farm/pipelines/%252F",
         nullptr},
        {"farm_pipeline_mark_set", {{"teamId", "t"}, {"slug", "a/b"}, {"dataUri", "not a uri"}}, "PUT",
         "/v0/teams/t/farm/pipelines/a%2Fb/mark", {{"image", "not a uri"}}},
        {"farm_pipeline_mark_clear", {{"teamId", "t"}, {"slug", "x?y"}}, "DELETE",
         "/v0/teams/t/farm/pipelines/x%3Fy/mark", nullptr},
        {"team_pipeline_settings", {{"teamId", "t"}}, "GET", "/v0/teams/t/pipeline-settings", nullptr},
        {"team_pipeline_settings_save", {{"teamId", "%2F"}, {"body", role}}, "PUT",
         "/v0/teams/%252F/pipeline-settings", role},
    });
    // The table above reaches all 29: the 25 fixed rows, the mark, and the
    // grants and reviews bound with the shared-project commands.
    EXPECT_EQ(collab_teams::admin_routes().size(), 25u);
}

TEST_F(TeamAdminCommands, ABodyIsForwardedWhateverItsShapeANullIncluded) {
    serve_seen("POST", "/v0/teams/{}/roles");
    serve_seen("PUT", "/v0/teams/{}/pipeline-settings");
    call("team_role_create", {{"teamId", "t"}, {"body", nullptr}});
    call("team_pipeline_settings_save", {{"teamId", "t"}, {"body", "text"}});
    const auto created = requests("POST", "/v0/teams/t/roles");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, "null");
    const auto saved = requests("PUT", "/v0/teams/t/pipeline-settings");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].body, "\"text\"");
    // A body the page left out is the page's mistake: nothing is sent.
    EXPECT_EQ(call("team_role_update", {{"teamId", "t"}, {"roleId", "r"}}).rfind("error:", 0), 0u);
    EXPECT_EQ(stand_in_.recorded().size(), 2u);
}

TEST_F(TeamAdminCommands, AnswersAndFailuresReachThePageAsTheServerGaveThem) {
    stand_in_.script("DELETE", "/v0/teams/{}",
                     {test::json_reply(204, ""), {200, "  \n"}, test::json_reply(404, "gone"), {200, "{oops"}});
    EXPECT_EQ(call("team_delete", {{"teamId", "t"}}), "json:null");
    EXPECT_EQ(call("team_delete", {{"teamId", "t"}}), "json:null");
    EXPECT_EQ(call("team_delete", {{"teamId", "t"}}), error("unexpected status 404: \"gone\""));
    EXPECT_EQ(call("team_delete", {{"teamId", "t"}}).rfind("error:\"serialization error: ", 0), 0u);
    // Ids that would name another route are refused before anything is sent.
    const auto before = stand_in_.recorded().size();
    EXPECT_EQ(call("team_delete", {{"teamId", ".."}}).rfind("error:", 0), 0u);
    EXPECT_EQ(call("team_remove_member", {{"teamId", "t"}, {"userId", ""}}).rfind("error:", 0), 0u);
    EXPECT_EQ(call("team_settings", {{"teamId", 7}}).rfind("error:", 0), 0u);
    EXPECT_EQ(stand_in_.recorded().size(), before);
}

TEST_F(TeamAdminCommands, SignedOutNothingReachesTheServer) {
    echo_unserved_routes();
    client_->set_access_token(std::nullopt);
    EXPECT_EQ(call("teams_list"), error("not authenticated (no active session)"));
    EXPECT_EQ(call("farm_key_revoke", {{"teamId", "t"}, {"keyId", "k"}}),
              error("not authenticated (no active session)"));
    EXPECT_EQ(seen_count(), 0u);
}

TEST_F(TeamAdminCommands, AMarkFileIsSentUpToTenMebibytesWithTheSubtypeItsBytesShow) {
    std::string limit = PNG_HEAD;
    limit.resize(collab_teams::PIPELINE_MARK_MAX_BYTES, 'x');
    const auto at_limit = write_file("mark.bin", limit);
    const auto over = write_file("over.png", limit + "x");
    const auto jpeg = write_file("photo.png", std::string("\xFF\xD8\xFF\xE0", 4) + "jfif");
    const auto text = write_file("notes.txt", "just notes");
    const auto mark = [](const std::string& path) {
        return nlohmann::json{{"teamId", "t"}, {"slug", "s"}, {"path", path}};
    };
    const std::string target = "/v0/teams/t/farm/pipelines/s/mark";
    serve_seen("PUT", "/v0/teams/{}/farm/pipelines/{}/mark");

    EXPECT_EQ(call("farm_pipeline_mark_set", mark(at_limit)), answered({{"seen", "PUT " + target}}));
    EXPECT_EQ(call("farm_pipeline_mark_set", mark(jpeg)), answered({{"seen", "PUT " + target}}));
    const auto sent = requests("PUT", target);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["image"],
              "data:image/png;base64," + platform::bridge::base64_encode(limit));
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["image"],
              "data:image/jpeg;base64," + platform::bridge::base64_encode(std::string("\xFF\xD8\xFF\xE0jfif", 8)));

    EXPECT_EQ(call("farm_pipeline_mark_set", mark(over)), error("Image is larger than 10 MB"));
    EXPECT_EQ(call("farm_pipeline_mark_set", mark(text)), error("Image must be a PNG, JPEG, WebP or GIF file"));
    EXPECT_EQ(call("farm_pipeline_mark_set", {{"teamId", "t"}, {"slug", "s"}}), error("No image to set"));
    EXPECT_EQ(call("farm_pipeline_mark_set", {{"teamId", "t"}, {"slug", "s"}, {"path", nullptr}, {"dataUri", nullptr}}),
              error("No image to set"));
    const auto missing = (scratch_.path() / "missing.png").string();
    const auto gone = call("farm_pipeline_mark_set", mark(missing));
    EXPECT_NE(gone.find("missing.png"), std::string::npos) << gone;
    EXPECT_EQ(call("farm_pipeline_mark_set", mark(scratch_.path().string())).rfind("error:", 0), 0u);
    // A FIFO with no writer is refused at once; opening it by name for a
    // blocking read would wait for a writer for good.
    const auto fifo = scratch_.path() / "mark.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = call("farm_pipeline_mark_set", mark(fifo.string()));
    EXPECT_TRUE(piped.starts_with("error:") && piped.find("mark.fifo") != std::string::npos) << piped;
    EXPECT_EQ(requests("PUT", target).size(), 2u);

    // A data URI given beside a path is sent as it is; the path is not read.
    EXPECT_EQ(call("farm_pipeline_mark_set",
                   {{"teamId", "t"}, {"slug", "s"}, {"path", missing}, {"dataUri", ""}}),
              answered({{"seen", "PUT " + target}}));
    EXPECT_EQ(nlohmann::json::parse(requests("PUT", target).back().body), nlohmann::json({{"image", ""}}));
}

TEST_F(TeamAdminCommands, RolesMembersAndMarksChangeOnTheStandIn) {
    auto admin = test::StandInTeamAdmin::install(stand_in_);
    admin->add_team("team-1", {"acct-a", "acct-b"}, {"render"});
    admin->add_team("team-2", {"acct-b"});
    const nlohmann::json editor = {{"name", "Editor"}};
    EXPECT_EQ(call("team_role_create", {{"teamId", "team-1"}, {"body", editor}}),
              answered({{"name", "Editor"}, {"role_id", "role-1"}}));
    EXPECT_EQ(call("team_role_update", {{"teamId", "team-1"}, {"roleId", "role-1"}, {"body", {{"name", "Cutter"}}}}),
              answered({{"name", "Cutter"}, {"role_id", "role-1"}}));
    EXPECT_EQ(call("team_roles", {{"teamId", "team-1"}}), answered({{{"name", "Cutter"}, {"role_id", "role-1"}}}));
    EXPECT_EQ(call("team_role_delete", {{"teamId", "team-1"}, {"roleId", "role-1"}}), "json:null");
    EXPECT_EQ(call("team_role_delete", {{"teamId", "team-1"}, {"roleId", "role-1"}}),
              error(R"(unexpected status 404: {"detail":"no such role"})"));
    EXPECT_EQ(call("team_role_create", {{"teamId", "team-1"}, {"body", {1, 2}}}),
              error(R"(unexpected status 422: {"detail":"a role is an object"})"));

    std::string png = PNG_HEAD + "pixels";
    const auto file = write_file("mark", png);
    const auto marked = call("farm_pipeline_mark_set", {{"teamId", "team-1"}, {"slug", "render"}, {"path", file}});
    EXPECT_EQ(marked, answered({{"mark", "data:image/png;base64," + platform::bridge::base64_encode(png)},
                                {"slug", "render"}}));
    EXPECT_EQ(call("farm_pipeline_mark_clear", {{"teamId", "team-1"}, {"slug", "render"}}), "json:null");
    EXPECT_EQ(call("farm_pipelines", {{"teamId", "team-1"}}), answered({{{"mark", nullptr}, {"slug", "render"}}}));

    EXPECT_EQ(call("team_members", {{"teamId", "team-2"}}),
              error(R"(unexpected status 403: {"detail":"not a member of this team"})"));
    EXPECT_EQ(call("team_delete", {{"teamId", "team-9"}}).rfind("error:\"unexpected status 404", 0), 0u);
    EXPECT_EQ(call("team_leave", {{"teamId", "team-1"}}), "json:null");
    EXPECT_EQ(admin->team("team-1")["members"], nlohmann::json({{{"role", "member"}, {"user_id", "acct-b"}}}));
    EXPECT_EQ(call("team_members", {{"teamId", "team-1"}}),
              error(R"(unexpected status 403: {"detail":"not a member of this team"})"));
}

TEST(PipelineMarkSniff, TheFirstBytesNameTheSubtype) {
    using collab_teams::sniff_image_subtype;
    EXPECT_EQ(sniff_image_subtype(PNG_HEAD + "rest"), "png");
    EXPECT_EQ(sniff_image_subtype(std::string("\xFF\xD8\xFF", 3)), "jpeg");
    EXPECT_EQ(sniff_image_subtype("GIF87a..."), "gif");
    EXPECT_EQ(sniff_image_subtype("GIF89a"), "gif");
    EXPECT_EQ(sniff_image_subtype(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(sniff_image_subtype(std::string("RIFF\x10\0\0\0WAVE", 12)), std::nullopt);
    EXPECT_EQ(sniff_image_subtype(PNG_HEAD.substr(0, 7)), std::nullopt);
    EXPECT_EQ(sniff_image_subtype(""), std::nullopt);
    EXPECT_EQ(sniff_image_subtype("<svg xmlns="), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::testing
