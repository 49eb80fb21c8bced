#include "commands/project_members.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "commands/project_members_last.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/project_member_routes.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project_members {
namespace {

using canvas_history_testing::kProject;
using canvas_history_testing::kProjectText;
using nlohmann::json;

const std::string kTeam = "team-1";

json member(const std::string& user_id) { return test::StandInProjectMembers::member_record(user_id); }

json envelope(json members, const std::string& project = kProjectText, const std::string& team = kTeam) {
    return {{"project_id", project}, {"team_id", team}, {"members", std::move(members)}};
}

std::string list_failure(const json& answer) {
    auto parsed = parse_list_response(answer, kProjectText, kTeam);
    return parsed ? "" : parsed.error();
}

json with(json record, const std::string& key, json value) {
    record[key] = std::move(value);
    return record;
}

TEST(ProjectMemberRecords, EachFieldIsCheckedInOrderAndTheFirstFailureWins) {
    struct Case {
        const char* what;
        json record;
        std::string failure;  // "" passes; a trailing '*' matches a prefix
    };
    const json base = member("u-1");
    json without_token = base;
    without_token.erase("token_usage");
    json without_email = base;
    without_email.erase("email");
    const std::vector<Case> cases = {
        {"the stand-in's record", base, ""},
        {"no email key", without_email, ""},
        {"extra key", with(base, "role", "x"), "invalid Project Members response: *"},
        {"missing metric key", without_token, "invalid Project Members response: *"},
        {"name not a string", with(base, "name", 3), "invalid Project Members response: *"},
        {"user id with a dot", with(base, "user_id", "a.b"), "Project member user ID contains unsafe path characters"},
        {"user id blank", with(base, "user_id", ""), "Workspace ID must be 1-128 characters"},
        {"user id trailing space", with(base, "user_id", "u "), "Workspace ID must be 1-128 characters"},
        {"user id 129 bytes", with(base, "user_id", std::string(129, 'a')), "Workspace ID must be 1-128 characters"},
        {"user id 128 bytes", with(base, "user_id", std::string(128, 'a')), ""},
        {"added-by unsafe", with(base, "added_by_user_id", "o/1"),
         "Project member added-by user ID contains unsafe path characters"},
        {"role with leading space", with(base, "team_role", " lead"),
         "Project member Team role must be non-empty trimmed text"},
        {"role empty", with(base, "team_role", ""), "Project member Team role must be non-empty trimmed text"},
        {"access Edit", with(base, "project_access", "Edit"), "Project member access level is unsupported"},
        {"access manage", with(base, "project_access", "manage"), ""},
        {"joined date only", with(base, "joined_at", "2024-05-01"), "Project member joinedAt must be an ISO-8601 instant"},
        {"joined no offset", with(base, "joined_at", "2024-05-01T10:00:00"),
         "Project member joinedAt must be an ISO-8601 instant"},
        {"joined with offset", with(base, "joined_at", "2024-05-01T10:00:00+02:00"), ""},
        {"assigned 3", with(base, "assigned_shot_count", 3), ""},
        {"assigned max", with(base, "assigned_shot_count", json::parse("18446744073709551615")), ""},
        {"assigned 3.0", with(base, "assigned_shot_count", json::parse("3.0")),
         "Project member metric assigned_shot_count must be a non-negative integer or null"},
        {"assigned -1", with(base, "assigned_shot_count", -1),
         "Project member metric assigned_shot_count must be a non-negative integer or null"},
        {"completed text", with(base, "completed_shot_count", "3"),
         "Project member metric completed_shot_count must be a non-negative integer or null"},
        {"percent 0", with(base, "progress_percent", 0), ""},
        {"percent 100", with(base, "progress_percent", 100), ""},
        {"percent 42.5", with(base, "progress_percent", 42.5), ""},
        {"percent 100.5", with(base, "progress_percent", 100.5),
         "Project member progress_percent must be between 0 and 100 or null"},
        {"percent -1", with(base, "progress_percent", -1),
         "Project member progress_percent must be between 0 and 100 or null"},
        {"percent text", with(base, "progress_percent", "5"),
         "Project member progress_percent must be between 0 and 100 or null"},
        {"schedule risk text", with(base, "schedule_risk", "late"),
         "Project member metric schedule_risk is unavailable in this app slice and must be null"},
        {"token usage object", with(base, "token_usage", json::object()),
         "Project member metric token_usage is unavailable in this app slice and must be null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = list_failure(envelope(json::array({c.record})));
        if (!c.failure.empty() && c.failure.back() == '*') {
            EXPECT_TRUE(failure.starts_with(c.failure.substr(0, c.failure.size() - 1))) << failure;
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
    // The reader's reason names the key it refused.
    EXPECT_NE(list_failure(envelope(json::array({with(base, "role", "x")}))).find("role"), std::string::npos);
}

TEST(ProjectMemberRecords, TheListIsAnsweredInOrderWithTextsAsReceived) {
    json first = with(member("Ab"), "joined_at", "2024-05-01T10:00:00+02:00");
    first["assigned_shot_count"] = 3;
    first["progress_percent"] = 42.5;
    first["email"] = "a@example.test";
    const json second = member("ab");  // differs only in case: both kept
    auto parsed = parse_list_response(envelope(json::array({first, second})), kProjectText, kTeam);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(*tavik::json::to_value((*parsed)[0]),
              (json{{"userId", "Ab"}, {"name", "Member Ab"}, {"email", "a@example.test"}, {"avatarUrl", nullptr},
                    {"teamRole", "member"}, {"projectAccess", "view"}, {"joinedAt", "2024-05-01T10:00:00+02:00"},
                    {"addedByUserId", "owner-1"}, {"assignedShotCount", 3}, {"completedShotCount", nullptr},
                    {"progressPercent", 42.5}, {"scheduleRisk", nullptr}, {"activeSession", nullptr},
                    {"recentActivityAt", nullptr}, {"tokenUsage", nullptr}}));
    EXPECT_EQ((*parsed)[1].user_id, "ab");

    EXPECT_EQ(list_failure(envelope(json::array({member("u"), member("u")}))),
              "Project Members response contains a duplicate user ID");
    EXPECT_EQ(list_failure(envelope(json::array(), "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa")),
              "Project Members response belongs to another Project");
    EXPECT_EQ(list_failure(envelope(json::array(), kProjectText, "team-2")),
              "Project Members response belongs to another Team");
    EXPECT_EQ(list_failure(with(envelope(json::array()), "extra", 1)).rfind("invalid Project Members response: ", 0),
              0u);
    EXPECT_EQ(list_failure(json::array()).rfind("invalid Project Members response: ", 0), 0u);
    EXPECT_EQ(list_failure(envelope(json::array())), "");

    const json added = {{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-2")}};
    EXPECT_TRUE(parse_add_response(added, kProjectText, kTeam, "u-2"));
    EXPECT_EQ(parse_add_response(added, kProjectText, kTeam, "u-3").error(),
              "Project Member response identifies another user");
    EXPECT_EQ(parse_add_response(added, kProjectText, "team-2", "u-2").error(),
              "Project Members response belongs to another Team");
    EXPECT_EQ(parse_add_response(with(added, "members", json::array()), kProjectText, kTeam, "u-2")
                  .error()
                  .rfind("invalid Project Member response: ", 0),
              0u);
}

// A parsed tree keeps one of two equal keys; the answer's text shows both.
TEST(ProjectMemberRecords, AKeyGivenTwiceInTheTextIsRefused) {
    const std::string clean = envelope(json::array({member("u-1")})).dump();
    ASSERT_TRUE(parse_list_text(clean, kProjectText, kTeam));
    const auto twice = [&](const std::string& pair, const std::string& before) {
        std::string text = clean;
        const auto at = text.find(pair);
        EXPECT_NE(at, std::string::npos) << pair;
        text.insert(at, before + ",");
        return text;
    };
    for (const auto& [pair, before] : std::vector<std::pair<std::string, std::string>>{
             {R"("team_id":"team-1")", R"("team_id":"team-2")"},
             {R"("project_access":"view")", R"("project_access":"manage")"},
             {R"("user_id":"u-1")", R"("user_id":"u-0")"},
         }) {
        SCOPED_TRACE(pair);
        const std::string text = twice(pair, before);
        ASSERT_TRUE(parse_list_response(json::parse(text), kProjectText, kTeam));  // the tree cannot tell
        auto parsed = parse_list_text(text, kProjectText, kTeam);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().starts_with("invalid Project Members response: ")) << parsed.error();
    }
    const std::string added =
        json{{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-2")}}.dump();
    EXPECT_TRUE(parse_add_text(added, kProjectText, kTeam, "u-2"));
    std::string repeated = added;
    repeated.insert(repeated.find(R"("name":)"), R"("name":"Other",)");
    auto refused = parse_add_text(repeated, kProjectText, kTeam, "u-2");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid Project Member response: ")) << refused.error();
    EXPECT_NE(refused.error().find("name"), std::string::npos) << refused.error();
}

// The page's road: a team-owned project open in the main window, a cached
// identity, a Project Sync account on the stand-in's server, and the
// stand-in that can be taken away to make the server unreachable.
class ProjectMembersCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server::token_store::set_credential_dir(nullptr);
        last_path_ = *project_members_last::last_members_path(kProject);
        std::filesystem::create_directories(last_path_.parent_path());
        std::filesystem::remove(last_path_);
        server::identity_cache::clear();

        ASSERT_TRUE(register_commands(dispatcher_));
        auto sessions = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
        state::manage_project_sessions(app_.managed(), sessions);
        session_ = sessions->main();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(db_.catalog()));
        open_project(kProject);
        db_.make_team_owned(kTeam);

        stand_in_.emplace();
        stand_in_->add_account("tok-a", "acct-a");
        members_ = test::StandInProjectMembers::install(*stand_in_);
        members_->add_project(kProjectText, kTeam);
        members_->put_member(kProjectText, member("acct-a"));
        base_ = stand_in_->base_url();
        auto client = server::TavikServerClient::create(server::ServerConfig{base_ + "/", ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        client_->set_access_token("tok-a");
        ASSERT_TRUE(app_.managed().manage(client_));
        sign_in_as("acct-a");
    }
    void TearDown() override {
        server::identity_cache::clear();
        std::filesystem::remove(last_path_);
    }

    void sign_in_as(const std::string& user_id) {
        server::types::UserResponse user;
        user.user_id = user_id;
        runtime::block_on(server::identity_cache::save(user));
    }
    void open_project(std::optional<types::project_model::ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, std::optional<types::project_model::ProjectId> value)
                              -> runtime::Task<void> {
            auto current = co_await s.project.project_id.write();
            *current = value;
        }(session_->state(), id));
    }
    void sync_as(const std::string& account, const std::string& origin) {
        namespace repo = state::local_project_repository;
        auto set = repo::SqliteProjectSync(db_.repository())
                       .set_project_sync_mode(kProject, repo::ProjectSyncMode::synced(account), origin);
        ASSERT_TRUE(set) << set.error().to_string();
    }

    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string list() { return call("project_members_list", {{"expectedProjectId", kProjectText}}); }
    static std::string error(const std::string& text) { return "error:" + json(text).dump(); }
    std::size_t recorded() const { return stand_in_ ? stand_in_->recorded().size() : 0; }

    test::ScratchDir scratch_{"project-members"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    canvas_history_testing::CanvasHistoryCatalog db_{"project-members-db"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSession> session_;
    std::optional<test::ProductServerStandIn> stand_in_;
    std::shared_ptr<test::StandInProjectMembers> members_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::string base_;
    std::filesystem::path last_path_;
};

TEST_F(ProjectMembersCommands, MembersAreListedAddedAndRemovedOnTheServer) {
    EXPECT_TRUE(list().starts_with(R"(json:[{"userId":"acct-a","name":"Member acct-a")")) << list();
    const std::string added = call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}});
    EXPECT_TRUE(added.starts_with(R"(json:{"userId":"u-2")")) << added;
    EXPECT_EQ(members_->members(kProjectText).size(), 2u);
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}}), "json:null");
    EXPECT_EQ(members_->members(kProjectText).size(), 1u);
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}}),
              error(R"(unexpected status 404: {"detail":"not a member"})"));
    const auto put = stand_in_->recorded("PUT", "/v0/collab/projects/" + kProjectText + "/members/u-2");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body, "");
    // A removal answered with anything but an empty body or null is refused.
    stand_in_->script("DELETE", "/v0/collab/projects/{}/members/{}",
                      {test::json_reply(200, nullptr), test::json_reply(200, json::object())});
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", "x"}}), "json:null");
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", "x"}}),
              error("Project Member removal returned an unexpected response body"));
    // The server answered another user.
    stand_in_->script("PUT", "/v0/collab/projects/{}/members/{}",
                      {test::json_reply(200, {{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-9")}})});
    EXPECT_EQ(call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u-3"}}),
              error("Project Member response identifies another user"));
}

TEST_F(ProjectMembersCommands, GuardsRefuseBeforeAnyRequest) {
    const auto before = recorded();
    EXPECT_EQ(call("project_members_list", {{"expectedProjectId", "not-a-uuid"}}), error("expected Project ID is invalid"));
    EXPECT_EQ(call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "a.b"}}),
              error("Project member user ID contains unsafe path characters"));
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", ""}}),
              error("Workspace ID must be 1-128 characters"));
    EXPECT_EQ(call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u "}}),
              error("Workspace ID must be 1-128 characters"));
    open_project(std::nullopt);
    EXPECT_EQ(list(), error("active Project changed during the Project Members request"));
    open_project(types::project_model::ProjectId::parse("bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value());
    EXPECT_EQ(list(), error("active Project changed during the Project Members request"));
    open_project(kProject);
    server::identity_cache::clear();
    EXPECT_EQ(list(), error("Project Members requires a cached signed-in identity"));
    sign_in_as("bad.user");
    EXPECT_EQ(list(), error("signed-in user ID contains unsafe path characters"));
    EXPECT_EQ(recorded(), before);
}

TEST_F(ProjectMembersCommands, APersonalProjectHasNoMembers) {
    const std::string personal_text = "cccccccc-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    types::project_model::ProjectRecord record;
    record.id = types::project_model::ProjectId::parse(personal_text).value();
    record.display_name = "Personal";
    record.created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    record.modified_at = record.created_at;
    std::filesystem::create_directories(scratch_.path() / "personal");
    ASSERT_TRUE(db_.repository()->register_project(record, scratch_.path() / "personal"));
    open_project(record.id);
    const auto before = recorded();
    EXPECT_EQ(call("project_members_list", {{"expectedProjectId", personal_text}}),
              error("Remote Workspaces require a locally team-owned Project"));
    EXPECT_EQ(recorded(), before);
}

TEST_F(ProjectMembersCommands, AChangeOfUserOrProjectDuringTheRequestFailsASuccessfulCall) {
    stand_in_->add_route("PUT", "/v0/collab/projects/{}/members/{}", [this](const test::HttpRequest&) {
        sign_in_as("acct-b");
        return test::json_reply(200, {{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-2")}});
    });
    EXPECT_EQ(call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}}),
              error("signed-in identity changed during the Project Members request"));
    sign_in_as("acct-a");
    stand_in_->add_route("DELETE", "/v0/collab/projects/{}/members/{}", [this](const test::HttpRequest&) {
        open_project(std::nullopt);
        return test::HttpReply{204, "", "application/json"};
    });
    EXPECT_EQ(call("project_members_remove", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}}),
              error("active Project changed during the Project Members request"));
}

TEST_F(ProjectMembersCommands, AnAnswerFromAnotherServerIsNeitherReportedNorKept) {
    sync_as("acct-a", base_);
    // The server setting changes while the list is out; the user stays.
    stand_in_->add_route("GET", "/v0/collab/projects/{}/members", [this](const test::HttpRequest&) {
        auto changed = runtime::block_on(client_->update_config(server::ServerConfig{"http://127.0.0.1:1", ""}));
        EXPECT_TRUE(changed) << changed.error().to_string();
        return test::json_reply(200, envelope(json::array({member("acct-a")})));
    });
    EXPECT_EQ(list(), error("product server changed during the Project Members request"));
    EXPECT_FALSE(std::filesystem::exists(last_path_));
    auto back = runtime::block_on(client_->update_config(server::ServerConfig{base_ + "/", ""}));
    ASSERT_TRUE(back) << back.error().to_string();
    stand_in_->add_route("PUT", "/v0/collab/projects/{}/members/{}", [this](const test::HttpRequest&) {
        auto changed = runtime::block_on(client_->update_config(server::ServerConfig{"http://127.0.0.1:1", ""}));
        EXPECT_TRUE(changed) << changed.error().to_string();
        return test::json_reply(200, {{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-2")}});
    });
    EXPECT_EQ(call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}}),
              error("product server changed during the Project Members request"));
}

TEST_F(ProjectMembersCommands, MemberAnswersAreReadFromTheirText) {
    sync_as("acct-a", base_);
    const std::string clean = envelope(json::array({member("acct-a")})).dump();
    std::string repeated = clean;
    repeated.insert(repeated.find(R"("team_id":)"), R"("team_id":"team-2",)");
    const test::HttpReply twice{200, repeated, "application/json"};
    stand_in_->script("GET", "/v0/collab/projects/{}/members", {twice, {200, "not json"}});
    const auto refused = list();
    EXPECT_TRUE(refused.starts_with(R"(error:"invalid Project Members response: )")) << refused;
    EXPECT_NE(refused.find("team_id"), std::string::npos) << refused;
    EXPECT_FALSE(std::filesystem::exists(last_path_));
    EXPECT_TRUE(list().starts_with(R"(error:"serialization error: )")) << list();

    std::string added = json{{"project_id", kProjectText}, {"team_id", kTeam}, {"member", member("u-2")}}.dump();
    added.insert(added.find(R"("user_id":)"), R"("user_id":"u-9",)");
    stand_in_->script("PUT", "/v0/collab/projects/{}/members/{}", {test::HttpReply{200, added, "application/json"}});
    const auto add = call("project_members_add", {{"expectedProjectId", kProjectText}, {"userId", "u-2"}});
    EXPECT_TRUE(add.starts_with(R"(error:"invalid Project Member response: )")) << add;
    // A clean answer still lists and is kept.
    EXPECT_TRUE(list().starts_with("json:[")) << list();
    EXPECT_TRUE(std::filesystem::exists(last_path_));
}

TEST_F(ProjectMembersCommands, TheLastListIsAnsweredOnlyWhileTheServerIsUnreachableForTheSameAccount) {
    sync_as("acct-a", base_);
    const auto fresh = list();
    ASSERT_TRUE(fresh.starts_with("json:[")) << fresh;
    ASSERT_TRUE(std::filesystem::exists(last_path_));
    {
        std::ifstream in(last_path_, std::ios::binary);
        const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(kept.starts_with(R"({"accountId":"acct-a","serverOrigin":")" + base_ + R"(","response":{)")) << kept;
        EXPECT_EQ(json::parse(kept)["response"], envelope(members_->members(kProjectText)));
    }

    // A status from the server is its answer; the kept list is not used.
    stand_in_->script("GET", "/v0/collab/projects/{}/members", {{500, "down"}});
    EXPECT_EQ(list(), error("unexpected status 500: down"));
    // An answer that fails the checks is not kept: the earlier list stays.
    stand_in_->script("GET", "/v0/collab/projects/{}/members",
                      {test::json_reply(200, envelope(json::array(), kProjectText, "team-2"))});
    EXPECT_EQ(list(), error("Project Members response belongs to another Team"));

    stand_in_.reset();
    EXPECT_EQ(list(), fresh);
    // Kept for another account, or the same account on another server: nothing.
    sync_as("acct-b", base_);
    EXPECT_TRUE(list().starts_with("error:\"network error: ")) << list();
    sync_as("acct-a", base_ + ":1");
    EXPECT_TRUE(list().starts_with("error:\"network error: ")) << list();
    // A corrupt file gives nothing.
    sync_as("acct-a", base_);
    std::ofstream(last_path_, std::ios::binary) << "{not json";
    EXPECT_TRUE(list().starts_with("error:\"network error: ")) << list();
}

TEST_F(ProjectMembersCommands, WithoutAProjectSyncAccountNothingIsKept) {
    EXPECT_TRUE(list().starts_with("json:["));
    EXPECT_FALSE(std::filesystem::exists(last_path_));
    // Synced as another account than the signed-in one: no synced account either.
    sync_as("acct-b", base_);
    EXPECT_TRUE(list().starts_with("json:["));
    EXPECT_FALSE(std::filesystem::exists(last_path_));
}

TEST_F(ProjectMembersCommands, AFailedKeepStillAnswersTheList) {
    sync_as("acct-a", base_);
    // A folder where the temporary would go makes the write fail.
    std::filesystem::create_directories(last_path_.string() + ".tmp");
    EXPECT_TRUE(list().starts_with("json:["));
    EXPECT_FALSE(std::filesystem::exists(last_path_));
    std::filesystem::remove_all(last_path_.string() + ".tmp");
}

}  // namespace
}  // namespace tavik::commands::project_members
