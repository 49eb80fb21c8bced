// Creating team workspaces: the made record and its name-based ids (the
// expected ids were computed with Python's uuid.uuid5 in the URL
// namespace), the scope's server value, the request's checks in order, and
// the command through the dispatcher online (server record answered and
// cached), offline (a waiting creation with the same ids; none when the
// window or the account changed during the wait), without a Project Sync
// account and superseded by a newer request.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_create.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_workspaces_team_create {
namespace {

using nlohmann::json;
using namespace project::testing::synced_catalog_names;

const tavik::json::UtcDateTime kMadeAt{std::chrono::seconds(1'800'000'000)};

template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<ok>") : result.error();
}
std::string shown_value(const std::expected<json, std::string>& result) {
    return result ? result->dump() : "error: " + result.error();
}

json body_of(const std::string& create_id) {
    return json{{"create_id", create_id},
                {"title", "Board"},
                {"scope", {{"kind", "team"}}},
                {"participant_user_ids", json::array()}};
}

TEST(TeamWorkspaceCreationRecord, IdsAreNameBasedOnTheCreateIdAndTheProject) {
    struct Case {
        std::string project;
        std::string create_id;
        std::string workspace_id;
        std::string page_id;
        std::string document_id;
    };
    const std::vector<Case> cases = {
        {"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "create-1", "4d7c7227-8eb5-50fd-937a-eb1ec1cc85e8",
         "6248c0c0e3b75ec8856a37c1e7d747e9", "577f5ebe-fa32-5b23-80ad-da05e1e8da82"},
        {"11111111-2222-4333-8444-555555555555", "create-1", "4d7c7227-8eb5-50fd-937a-eb1ec1cc85e8",
         "6248c0c0e3b75ec8856a37c1e7d747e9", "aa1e0fbc-2577-514d-b22f-b71730205c4b"},
        // An upper-case project id names the same project.
        {"11111111-2222-4333-8444-555555555555", "create-1", "4d7c7227-8eb5-50fd-937a-eb1ec1cc85e8",
         "6248c0c0e3b75ec8856a37c1e7d747e9", "aa1e0fbc-2577-514d-b22f-b71730205c4b"},
        {"7d0f3c2e-1b7a-4c1e-9a55-000000000001", "  spaced  ", "6f56cd11-51b8-5ba3-a557-7142fdb02475",
         "2655fcf372505a0b84c3d7ef4cbca98e", "522c1a13-f65f-5507-a953-b96e6eeae121"},
        {"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "\xc3\xa9/\xc3\xbc?#", "fa3c6602-f605-5dba-abf9-80d98c584674",
         "153cae3b8c355b59b930e1dc6c02fdb8", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::string project = c.project;
        if (i == 2) {
            for (auto& ch : project) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        auto made = made_workspace(project, "team-1", body_of(c.create_id), kMadeAt);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ((*made)["workspace_id"], c.workspace_id) << i;
        EXPECT_EQ((*made)["document"]["activePageId"], c.page_id) << i;
        EXPECT_EQ((*made)["document"]["pages"][0]["pageId"], c.page_id) << i;
        EXPECT_EQ((*made)["page_id_mapping"].dump(), json({{c.page_id, c.page_id}}).dump()) << i;
        EXPECT_EQ((*made)["project_id"], c.project) << i;
        if (!c.document_id.empty()) EXPECT_EQ((*made)["document_id"], c.document_id) << i;
        // Making it again gives the same record.
        EXPECT_EQ(shown_value(made_workspace(project, "team-1", body_of(c.create_id), kMadeAt)), made->dump()) << i;
    }
}

TEST(TeamWorkspaceCreationRecord, RecordHasTheServerShape) {
    auto made = made_workspace(kProjectText, "team-1", body_of("create-1"), kMadeAt);
    ASSERT_TRUE(made) << made.error();
    const json page = (*made)["document"]["pages"][0];
    EXPECT_EQ(page["title"], "Page 1");
    EXPECT_EQ(page["orderKey"], "a0");
    EXPECT_EQ(page["view"].dump(), R"({"x":0,"y":0,"zoom":1})");
    EXPECT_EQ(page["graph"], json({{"nodes", json::array()}, {"edges", json::array()}}));
    EXPECT_EQ(page["workspaceId"], (*made)["workspace_id"]);
    EXPECT_EQ((*made)["document"]["version"], 4);
    EXPECT_EQ((*made)["authority"], "team-remote");
    EXPECT_EQ((*made)["owner_team_id"], "team-1");
    EXPECT_EQ((*made)["revision"], 0);
    EXPECT_EQ((*made)["history_available_from_revision"], 0);
    EXPECT_EQ((*made)["created_at"], "2027-01-15T08:00:00Z");
    EXPECT_EQ((*made)["updated_at"], (*made)["created_at"]);
    EXPECT_EQ((*made)["scope"], json({{"kind", "team"}}));
    EXPECT_EQ((*made)["linked_shot_ids"], json::array());
    EXPECT_EQ((*made)["remote_file_refs"], json::array());

    // Keys the body lacks are null in the record; the create id must be text.
    auto bare = made_workspace(kProjectText, "team-1", json{{"create_id", "c"}}, kMadeAt);
    ASSERT_TRUE(bare);
    EXPECT_TRUE((*bare)["title"].is_null());
    EXPECT_TRUE((*bare)["scope"].is_null());
    EXPECT_TRUE((*bare)["participant_user_ids"].is_null());
    EXPECT_EQ(failure_of(made_workspace(kProjectText, "team-1", json{{"create_id", 7}}, kMadeAt)), std::string("Workspace create ID is missing"));
    EXPECT_EQ(failure_of(made_workspace(kProjectText, "team-1", json::object(), kMadeAt)), std::string("Workspace create ID is missing"));
}

TEST(TeamWorkspaceCreationRecord, ScopeServerValue) {
    EXPECT_EQ(shown_value(server_value(TeamWideScope{})), R"({"kind":"team"})");
    EXPECT_EQ(shown_value(server_value(MembersScope{{"u-2", "u-1"}})),
              R"({"kind":"members","member_user_ids":["u-2","u-1"]})");
    EXPECT_EQ(failure_of(server_value(MembersScope{})), std::string("scope member user IDs must not be empty"));
    EXPECT_EQ(failure_of(server_value(MembersScope{{"u-1", "u-1"}})), std::string("scope member user IDs must be unique"));
    EXPECT_EQ(failure_of(server_value(MembersScope{{" u-1"}})), std::string("scope member user IDs must contain only trimmed safe IDs"));
}

TEST(TeamWorkspaceCreationRecord, RequestChecksInOrder) {
    const auto request = [](std::string title, std::string create_id, PublishWorkspaceScope scope,
                            std::vector<std::string> participants) {
        return CreateTeamWorkspaceRequestLocal{kProjectText, std::move(create_id), std::move(title), std::move(scope),
                                               std::move(participants)};
    };
    struct Case {
        CreateTeamWorkspaceRequestLocal request;
        std::string error;  // empty: passes
    };
    const std::vector<Case> cases = {
        {request("Board", "c-1", TeamWideScope{}, {}), ""},
        {request("Board", "c-1", MembersScope{{"u-1"}}, {"u-1", "u-2"}), ""},
        // Empty members pass here and fail with the server value.
        {request("Board", "c-1", MembersScope{}, {}), ""},
        {request("Board", "c-1", TeamWideScope{}, {"u-1", "u-1"}), "participant user IDs must be unique"},
        {request("Board", "c-1", TeamWideScope{}, {"u\x01"}), "participant user IDs must contain only trimmed safe IDs"},
        {request("", "", MembersScope{{"u-3"}}, {"u-1"}), "Workspace scope members must also be participants"},
        {request("Board", "c-1", MembersScope{{"u-1"}}, {}), "Workspace scope members must also be participants"},
        {request(" \t ", "", TeamWideScope{}, {}), "Workspace title must be non-blank"},
        {request("Board", "   ", TeamWideScope{}, {}), "Workspace create ID must be non-blank"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto checked = validate_create_request(cases[i].request);
        if (cases[i].error.empty()) {
            EXPECT_TRUE(checked) << i << ": " << checked.error();
        } else {
            EXPECT_EQ(failure_of(checked), cases[i].error) << i;
        }
    }
    auto body = creation_body(request("  Board  ", "  c-1 ", MembersScope{{"u-1"}}, {"u-1"}));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->dump(),
              R"({"create_id":"  c-1 ","participant_user_ids":["u-1"],"scope":{"kind":"members","member_user_ids":["u-1"]},"title":"Board"})");
}

TEST(TeamWorkspaceCreationRecord, RequestCodecRefusesUnknownKeys) {
    const json base = {{"expectedProjectId", kProjectText},
                       {"createId", "c-1"},
                       {"title", "Board"},
                       {"scope", {{"kind", "members"}, {"memberUserIds", {"u-1"}}}}};
    auto read = tavik::json::from_value<CreateTeamWorkspaceRequestLocal>(base);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(read->participant_user_ids.empty());
    EXPECT_EQ(std::get<MembersScope>(read->scope).member_user_ids, std::vector<std::string>{"u-1"});

    json extra = base;
    extra["folderId"] = "f";
    EXPECT_FALSE(tavik::json::from_value<CreateTeamWorkspaceRequestLocal>(extra));
    json scope_extra = base;
    scope_extra["scope"]["note"] = "x";
    EXPECT_FALSE(tavik::json::from_value<CreateTeamWorkspaceRequestLocal>(scope_extra));
    json team_with_members = base;
    team_with_members["scope"] = {{"kind", "team"}, {"memberUserIds", {"u-1"}}};
    EXPECT_FALSE(tavik::json::from_value<CreateTeamWorkspaceRequestLocal>(team_with_members));
    json members_without_list = base;
    members_without_list["scope"] = {{"kind", "members"}};
    EXPECT_FALSE(tavik::json::from_value<CreateTeamWorkspaceRequestLocal>(members_without_list));
}

class TeamWorkspaceCreate : public testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    std::string create(const std::string& create_id, const std::string& title = "  Board  ",
                       json scope = json{{"kind", "team"}}) {
        return call("project_workspace_create_team",
                    {{"request",
                      {{"expectedProjectId", kProjectText}, {"createId", create_id}, {"title", title},
                       {"scope", std::move(scope)}}}});
    }
    json answer_of(const std::string& shown) {
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }
    // The cached collection's text; "none" without an entry.
    std::string cached() {
        auto read = state::local_project_repository::cached_team_workspace_collection(*repository(), kProject,
                                                                                     "acct-a", "team-1", origin());
        EXPECT_TRUE(read);
        return read && *read ? (*read)->dump() : std::string("none");
    }
};

TEST_F(TeamWorkspaceCreate, OnlineCreationAnswersAndCachesTheServerRecord) {
    // An earlier flush confirmed the account; the creation confirms it again.
    ASSERT_TRUE(project::project_sync::mark_team_authority_verified_if_current(
        kProject, project::project_sync::begin_team_authority_flight(kProject), "acct-a", origin()));
    const json made = answer_of(create(" c-1 "));
    EXPECT_EQ(made["workspace_id"], "team-ws-1");
    EXPECT_EQ(made["title"], "Board");
    const auto sent = requests("POST", "/v0/collab/projects/" + kProjectText + "/workspaces");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body).dump(),
              R"({"create_id":" c-1 ","participant_user_ids":[],"scope":{"kind":"team"},"title":"Board"})");
    EXPECT_EQ(cached(), json::array({made}).dump());
    // A second creation is appended to the cached collection.
    const json second = answer_of(create("c-2"));
    EXPECT_EQ(cached(), json::array({made, second}).dump());
    EXPECT_TRUE(project::project_sync::current_session_verified_team_authority(kProject, "acct-a", origin()));
    // The page may name the project in upper case: the same project.
    std::string upper = kProjectText;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const json third = answer_of(call("project_workspace_create_team",
                                      {{"request",
                                        {{"expectedProjectId", upper}, {"createId", "c-3"}, {"title", "Third"},
                                         {"scope", {{"kind", "team"}}}}}}));
    EXPECT_EQ(third["project_id"], kProjectText);
}

TEST_F(TeamWorkspaceCreate, RefusalsBeforeAndAfterTheFlight) {
    // The request's own checks come before the project's.
    EXPECT_EQ(call("project_workspace_create_team",
                   {{"request",
                     {{"expectedProjectId", "not-a-project"}, {"createId", "c"}, {"title", "t"},
                      {"scope", {{"kind", "members"}, {"memberUserIds", {"u-9"}}}},
                      {"participantUserIds", {"u-1"}}}}}),
              error("Workspace scope members must also be participants"));
    EXPECT_EQ(call("project_workspace_create_team",
                   {{"request",
                     {{"expectedProjectId", "not-a-project"}, {"createId", "c"}, {"title", "t"},
                      {"scope", {{"kind", "team"}}}}}}),
              error("expected Project ID is invalid"));
    EXPECT_EQ(create("c-1", "Board", {{"kind", "members"}, {"memberUserIds", json::array()}}),
              error("scope member user IDs must not be empty"));
    EXPECT_EQ(call("project_workspace_create_team",
                   {{"request",
                     {{"expectedProjectId", kProjectText}, {"createId", "c"}, {"title", "t"},
                      {"scope", {{"kind", "team"}}}, {"folderId", "f"}}}})
                  .rfind("error:", 0),
              0u);
    // The server refuses: its text, and nothing cached.
    stand_in_.script("POST", "/v0/collab/projects/{}/workspaces",
                     {test::json_reply(403, {{"detail", "view-only access"}})});
    const std::uint64_t before = project::project_sync::begin_team_authority_flight(kProject);
    EXPECT_EQ(create("c-1").rfind("error:", 0), 0u);
    EXPECT_EQ(cached(), "none");
    // The failure report invalidated the creation's own flight: every
    // request under way meanwhile is superseded.
    EXPECT_EQ(project::project_sync::current_team_authority_epoch(kProject), before + 2);
    // A project whose Project Sync account is another one has no scope.
    synced_on(origin(), "acct-b");
    EXPECT_EQ(create("c-1"), error("Team Project has no credential-gated Project Sync authority"));
    EXPECT_EQ(workspaces_->creations_taken(), 0u);
}

TEST_F(TeamWorkspaceCreate, OfflineCreationWaitsWithTheSameIds) {
    unreachable("POST", "/v0/collab/projects/{}/workspaces");
    const json waiting = answer_of(create("c-1"));
    auto made = made_workspace(kProjectText, "team-1", body_of("c-1"), kMadeAt);
    ASSERT_TRUE(made);
    EXPECT_EQ(waiting["workspace_id"], (*made)["workspace_id"]);
    EXPECT_EQ(waiting["document"], (*made)["document"]);
    EXPECT_EQ(waiting["pending_on_device"], true);
    EXPECT_EQ(cached(), "none");
    // The same creation again, still offline, answers the same workspace.
    unreachable("POST", "/v0/collab/projects/{}/workspaces");
    const json again = answer_of(create("c-1"));
    EXPECT_EQ(again["workspace_id"], waiting["workspace_id"]);
    EXPECT_EQ(again["document"], waiting["document"]);
    const project_workspaces_team_authority::TeamWorkspaceCacheScope scope{"acct-a", "team-1", origin()};
    EXPECT_TRUE(project_workspaces_team_offline::made_here(kProject, scope, waiting["workspace_id"]));

    // Without a Project Sync account nothing can wait: with the server out
    // of reach from the start (the bearer cannot be confirmed either) the
    // creation fails with the network text.
    synced_on(origin(), "acct-b");
    sign_in("tok-a2", "acct-a");
    unreachable("GET", "/v0/auth/me");
    const std::string offline = create("c-9");
    EXPECT_EQ(offline.rfind("error:\"network error: ", 0), 0u) << offline;
    EXPECT_FALSE(project_workspaces_team_offline::made_here(
        kProject, scope, made_workspace(kProjectText, "team-1", body_of("c-9"), kMadeAt).value()["workspace_id"]));
}

TEST_F(TeamWorkspaceCreate, OfflineCreationRechecksTheWindowAndTheAccountAfterTheWait) {
    // The server stalls, and meanwhile the window or the Project Sync
    // account changes; then the connection drops. Nothing may wait under the
    // authority the creation began with.
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {"account changed", [&] { synced_on(origin(), "acct-b"); }, "error:\"network error: "},
        {"window changed",
         [&] {
             runtime::block_on([&]() -> runtime::Task<void> {
                 auto slot = co_await window_->project.project_id.write();
                 *slot = types::project_model::ProjectId{utils::Uuid::v4()};
             }());
         },
         error("active Project changed while the Workspace request was running")},
    };
    const std::string path = "/v0/collab/projects/" + kProjectText + "/workspaces";
    std::mutex gate_mutex;
    std::shared_future<void> gate;
    stand_in_.add_route("POST", "/v0/collab/projects/{}/workspaces", [&](const test::HttpRequest&) {
        std::shared_future<void> released;
        {
            std::lock_guard lock(gate_mutex);
            released = gate;
        }
        released.wait_for(std::chrono::seconds(60));
        test::HttpReply cut;
        cut.status = 200;
        cut.content_type = "application/json";
        cut.body = std::string(256, ' ');
        cut.cut_after = 0;
        return cut;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        {
            std::lock_guard lock(gate_mutex);
            gate = release.get_future().share();
        }
        const std::size_t sent_before = requests("POST", path).size();
        auto first = std::async(std::launch::async, [&] { return create("c-late"); });
        for (int i = 0; i < 6000 && requests("POST", path).size() == sent_before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        c.change();
        release.set_value();
        const std::string answer = first.get();
        EXPECT_EQ(answer.rfind(c.expected_prefix, 0), 0u) << answer;
        EXPECT_FALSE(std::filesystem::exists(waiting_file_));
        // Back as the creation began.
        synced_on(origin());
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
    }
}

TEST_F(TeamWorkspaceCreate, SupersededCreationCachesNothing) {
    // The first creation's answer waits until a second request has begun
    // its own flight.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto record = made_workspace(kProjectText, "team-1", body_of("c-1"), kMadeAt).value();
    record["workspace_id"] = "team-ws-late";
    stand_in_.add_route("POST", "/v0/collab/projects/{}/workspaces", [&, record](const test::HttpRequest&) {
        released.wait_for(std::chrono::seconds(60));
        return test::json_reply(200, record);
    });
    auto first = std::async(std::launch::async, [&] { return create("c-1"); });
    // Wait until the request reached the stand-in, then begin a newer flight.
    for (int i = 0; i < 6000 && requests("POST", "/v0/collab/projects/" + kProjectText + "/workspaces").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    project::project_sync::begin_team_authority_flight(kProject);
    release.set_value();
    EXPECT_EQ(first.get(), error("Team Workspace request was superseded by newer authority state"));
    EXPECT_EQ(cached(), "none");
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_team_create
