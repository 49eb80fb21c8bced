#include "commands/project_workspace_history.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>

#include "commands/project_workspace_history_draft.hpp"
#include "ipc/dispatch.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server_stand_in.hpp"

namespace tavik::commands::project_workspace_history {
namespace {

using namespace canvas_history_testing;

TEST(CanvasHistoryRequests, RecordsAreStrictAndAcceptTheArrayForm) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"expectedProjectId":"p","workspaceId":"w","authority":"team-remote","beforeRevision":3,"limit":5})", ""},
        {R"({"expectedProjectId":"p","workspaceId":"w","authority":{"private-local":null}})", ""},
        {R"(["p","w","private-local",null,null])", ""},
        {R"(["p","w","private-local",7,20])", ""},
        {R"(["p","w","private-local",null])", "invalid length"},
        {R"(["p","w","private-local",null,null,1])", "trailing"},
        {R"({"expectedProjectId":"p","workspaceId":"w","authority":"private-local","extra":1})", "unknown field"},
        {R"({"expectedProjectId":"p","workspaceId":"w","workspaceId":"v","authority":"private-local"})", "duplicate field"},
        {R"({"expectedProjectId":"p","workspaceId":"w","authority":"shared"})", "unknown variant"},
        {R"({"expectedProjectId":"p","authority":"private-local"})", "missing field `workspaceId`"},
        {R"({"expectedProjectId":"p","workspaceId":"w","authority":"private-local","limit":70000})", "invalid value"},
    };
    for (const auto& [text, fault] : cases) {
        auto read = tavik::json::from_text<ListCanvasHistoryRequest>(text);
        if (fault.empty()) {
            EXPECT_TRUE(read) << text << ": " << read.error().to_string();
        } else {
            ASSERT_FALSE(read) << text;
            EXPECT_NE(read.error().to_string().find(fault), std::string::npos) << read.error().to_string();
        }
    }
    auto full = tavik::json::from_text<ListCanvasHistoryRequest>(R"(["p","w","team-remote",7,20])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->authority, CanvasHistoryAuthority::TeamRemote);
    EXPECT_EQ(full->before_revision, 7u);
    EXPECT_EQ(full->limit, 20);
    auto restore = tavik::json::from_text<RestoreCanvasSnapshotRequest>(
        R"({"expectedProjectId":"p","workspaceId":"w","authority":"private-local","snapshotId":"s","commitId":"c","expectedHeadRevision":4})");
    ASSERT_TRUE(restore) << restore.error().to_string();
    EXPECT_EQ(restore->expected_head_revision, 4u);
}

// The server side of the team path: the product-server stand-in with the
// team canvas routes a test adds, reached through the context's request
// seam with the signed-in account's bearer; the seam keeps the paths (with
// their queries) it was asked for.
class TeamServer {
public:
    TeamServer() { stand_in.add_account("token-1", kUser); }

    TeamApi api() {
        return [this](std::string method, std::string path,
                      std::optional<nlohmann::json> body) -> runtime::Task<Checked<nlohmann::json>> {
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(method + " " + path);
            }
            httplib::Client client(stand_in.base_url());
            client.set_bearer_token_auth("token-1");
            auto reply = method == "GET" ? client.Get(path)
                                         : client.Post(path, body ? body->dump() : "", "application/json");
            if (!reply) co_return std::unexpected(std::string("request failed"));
            if (reply->status != 200) co_return std::unexpected("server answered " + std::to_string(reply->status));
            if (after_answer) co_await after_answer();
            co_return nlohmann::json::parse(reply->body);
        };
    }
    void answer(std::string method, std::string path, nlohmann::json body) {
        stand_in.add_route(std::move(method), std::move(path), [this, body](const tavik::test::HttpRequest& r) {
            if (!stand_in.account_of(r)) return tavik::test::HttpReply{401, "{}", "application/json"};
            return tavik::test::HttpReply{200, body.dump(), "application/json"};
        });
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    tavik::test::ProductServerStandIn stand_in;
    // Runs once an answer arrived, before the command sees it.
    std::function<runtime::Task<void>()> after_answer;

private:
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

class CanvasHistoryCommands : public ::testing::Test {
protected:
    void SetUp() override { open_project(kProject); }

    void open_project(std::optional<ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, std::optional<ProjectId> value) -> runtime::Task<void> {
            auto current = co_await s.project.project_id.write();
            *current = value;
        }(session->state(), id));
    }

    HistoryContext context() {
        HistoryContext c;
        c.session = session;
        c.identity = [this] {
            std::lock_guard lock(identity_mutex);
            return identity;
        };
        c.repository = [this]() -> Checked<project_workspaces_repository::Repository> { return db.repository(); };
        c.team = team.api();
        return c;
    }

    std::string failure(const Checked<nlohmann::json>& answer) { return answer ? "" : answer.error(); }

    ListCanvasHistoryRequest list_request(std::optional<std::uint16_t> limit = std::nullopt,
                                          CanvasHistoryAuthority authority = CanvasHistoryAuthority::PrivateLocal) {
        return {kProjectText, "ws-1", authority, std::nullopt, limit};
    }

    CanvasHistoryCatalog db;
    TeamServer team;
    std::shared_ptr<state::ProjectSession> session =
        std::make_shared<state::ProjectSession>(state::app::testing::make_main_state());
    std::mutex identity_mutex;
    std::optional<std::string> identity = "  " + kUser + " ";
};

TEST_F(CanvasHistoryCommands, RequestChecksComeFirstAndInOrder) {
    db.add_workspace("ws-1", 3);
    struct Case {
        std::optional<std::uint16_t> limit;
        std::string workspace;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, "ws-1", ""}, {1, "ws-1", ""},     {200, "ws-1", ""},
        {0, "ws-1", "Canvas history limit must be between 1 and 200"},
        {201, "ws-1", "Canvas history limit must be between 1 and 200"},
        {0, " ws-1", "Workspace ID must be 1-128 characters"},
    };
    for (const auto& c : cases) {
        auto request = list_request(c.limit);
        request.workspace_id = c.workspace;
        EXPECT_EQ(failure(runtime::block_on(list_history(context(), request))), c.message);
    }
    identity.reset();
    NameCanvasSnapshotRequest blank{kProjectText, "ws-1", CanvasHistoryAuthority::PrivateLocal, 1,
                                    "11111111-2222-4333-8444-555555555555", "   "};
    EXPECT_EQ(failure(runtime::block_on(create_snapshot(context(), blank))), "Snapshot name must be non-blank");
    blank.name = "n";
    EXPECT_EQ(failure(runtime::block_on(create_snapshot(context(), blank))),
              "Personal Workspaces need a signed-in identity \xE2\x80\x94 sign in and try again");
}

TEST_F(CanvasHistoryCommands, ProjectAndOwnershipGuards) {
    db.add_workspace("ws-1", 1);
    auto request = list_request();
    request.expected_project_id = "not-a-uuid";
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), request))), "expected Project ID is invalid");
    request.expected_project_id = "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), request))),
              "active Project changed while the Workspace request was running");
    // Upper-case text names the same project and is echoed as sent.
    request.expected_project_id = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
    auto listed = runtime::block_on(list_history(context(), request));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["items"][0]["project_id"], request.expected_project_id);

    EXPECT_EQ(failure(runtime::block_on(list_history(context(), list_request(5, CanvasHistoryAuthority::TeamRemote)))),
              "Remote Workspaces require a locally team-owned Project");
    EXPECT_TRUE(team.sent().empty());
}

TEST_F(CanvasHistoryCommands, TeamAnswersForAnotherProjectWorkspaceOrRevisionAreRefused) {
    db.make_team_owned("team-1");
    const std::string base = "/v0/collab/projects/" + kProjectText + "/workspaces/ws-1";
    auto entry = [&](std::uint64_t revision, std::string project = kProjectText, std::string workspace = "ws-1") {
        return nlohmann::json{{"project_id", project},
                              {"workspace_id", workspace},
                              {"revision", revision},
                              {"snapshots", nlohmann::json::array()}};
    };
    auto page = [](nlohmann::json items) {
        return nlohmann::json{{"items", std::move(items)}, {"history_available_from_revision", 0},
                              {"next_before_revision", nullptr}};
    };
    const auto team_list = list_request(std::nullopt, CanvasHistoryAuthority::TeamRemote);

    team.answer("GET", base + "/history", page({entry(4), entry(3)}));
    auto good = runtime::block_on(list_history(context(), team_list));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ((*good)["items"].size(), 2u);
    EXPECT_EQ(team.sent().back(), "GET " + base + "/history?limit=100");

    team.answer("GET", base + "/history", page({entry(4), entry(3, "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa")}));
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), team_list))),
              "Canvas history belongs to another Project");
    team.answer("GET", base + "/history", page({entry(4, kProjectText, "ws-2")}));
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), team_list))),
              "Canvas history belongs to another Workspace");

    auto detail = entry(5);
    detail["document"] = workspace_document("ws-1", "T", {"p1"});
    team.answer("GET", base + "/history/6", detail);
    GetCanvasRevisionRequest get{kProjectText, "ws-1", CanvasHistoryAuthority::TeamRemote, 6};
    EXPECT_EQ(failure(runtime::block_on(get_history(context(), get))), "Canvas history returned another revision");

    nlohmann::json head{{"project_id", kProjectText}, {"workspace_id", "ws-1"}, {"authority", "team-remote"},
                        {"owner_team_id", "team-1"},  {"revision", 12}};
    team.answer("POST", base + "/restores", head);
    RestoreCanvasSnapshotRequest restore{kProjectText, "ws-1", CanvasHistoryAuthority::TeamRemote, "s", "c", 10};
    EXPECT_EQ(failure(runtime::block_on(restore_snapshot(context(), restore))),
              "server Workspace revision did not advance exactly once: expected 11, actual 12");
    head["revision"] = 11;
    team.answer("POST", base + "/restores", head);
    auto restored = runtime::block_on(restore_snapshot(context(), restore));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, nlohmann::json({{"head_revision", 11}}));
}

TEST_F(CanvasHistoryCommands, ChangesDuringTheRequestTurnTheAnswerIntoAFailure) {
    db.make_team_owned("team-1");
    const std::string base = "/v0/collab/projects/" + kProjectText + "/workspaces/ws-1";
    team.answer("GET", base + "/history", {{"items", nlohmann::json::array()}, {"history_available_from_revision", 0}});
    const auto request = list_request(std::nullopt, CanvasHistoryAuthority::TeamRemote);
    ASSERT_TRUE(runtime::block_on(list_history(context(), request)));

    // The window switches projects while the server answers.
    team.after_answer = [this]() -> runtime::Task<void> {
        auto current = co_await session->state().project.project_id.write();
        *current = ProjectId::random();
    };
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), request))),
              "active Project changed while the Workspace request was running");
    open_project(kProject);
    team.after_answer = [this]() -> runtime::Task<void> {
        std::lock_guard lock(identity_mutex);
        identity = "someone-else";
        co_return;
    };
    EXPECT_EQ(failure(runtime::block_on(list_history(context(), request))),
              "signed-in identity changed while the Workspace request was running");
}

TEST_F(CanvasHistoryCommands, DraftsFromEitherAuthorityGetFreshIdentities) {
    db.add_workspace("ws-1", 2, "Moodboard", {"p1", "p2"});
    GetCanvasRevisionRequest local{kProjectText, "ws-1", CanvasHistoryAuthority::PrivateLocal, 1};
    auto made = runtime::block_on(project_workspace_history_draft::create_draft(context(), local));
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE((*made)["workspace_id"], "ws-1");

    db.make_team_owned("team-1");
    const std::string base = "/v0/collab/projects/" + kProjectText + "/workspaces/ws-1";
    auto detail = nlohmann::json{{"project_id", kProjectText},
                                 {"workspace_id", "ws-1"},
                                 {"revision", 1},
                                 {"snapshots", nlohmann::json::array()},
                                 {"document", workspace_document("ws-1", "Old", {"p1", "p2"})}};
    team.answer("GET", base + "/history/1", detail);
    team.answer("GET", base, {{"project_id", kProjectText}, {"workspace_id", "ws-1"}, {"authority", "team-remote"},
                              {"owner_team_id", "team-1"}, {"title", "Now"}, {"linked_shot_ids", {" shot"}}});
    GetCanvasRevisionRequest remote{kProjectText, "ws-1", CanvasHistoryAuthority::TeamRemote, 1};
    EXPECT_EQ(failure(runtime::block_on(project_workspace_history_draft::create_draft(context(), remote))),
              "linked Shot ID must be a trimmed safe ID");
    // A team project keeps no personal drafts: the copy is refused at the store.
    team.answer("GET", base, {{"project_id", kProjectText}, {"workspace_id", "ws-1"}, {"authority", "team-remote"},
                              {"owner_team_id", "team-1"}, {"title", "Now"}, {"linked_shot_ids", {"shot"}}});
    EXPECT_EQ(failure(runtime::block_on(project_workspace_history_draft::create_draft(context(), remote))),
              "Team Projects use server authority and do not have personal Workspaces");
    EXPECT_EQ(team.sent(), (std::vector<std::string>{"GET " + base + "/history/1", "GET " + base,
                                                     "GET " + base + "/history/1", "GET " + base}));
}

// The page's road: one call of each command through the dispatcher, with the
// catalogue, the window sessions and the server client as managed state.
TEST(CanvasHistoryIpc, EachCommandAnswersThroughTheDispatcher) {
    CanvasHistoryCatalog db;
    db.add_workspace("ws-1", 2);
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ASSERT_TRUE(project_workspace_history_draft::register_commands(dispatcher));
    auto sessions = std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    state::manage_project_sessions(app.managed(), sessions);
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(db.catalog()));
    tavik::test::ProductServerStandIn stand_in;
    stand_in.add_account("token-ipc", kUser);
    auto client = server::TavikServerClient::create(server::ServerConfig{stand_in.base_url(), ""});
    ASSERT_TRUE(client);
    client->set_access_token("token-ipc");
    app.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client)));
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto current = co_await s.project.project_id.write();
        *current = kProject;
    }(sessions->main()->state()));
    server::types::UserResponse user;
    user.user_id = kUser;
    runtime::block_on(server::identity_cache::save(user));

    auto call = [&](std::string command, nlohmann::json request) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(
            std::move(command), nlohmann::json{{"request", std::move(request)}}, "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    const nlohmann::json where{{"expectedProjectId", kProjectText}, {"workspaceId", "ws-1"},
                               {"authority", "private-local"}};
    auto with = [&](nlohmann::json extra) {
        nlohmann::json r = where;
        r.update(extra);
        return r;
    };
    const std::string snapshot = "11111111-2222-4333-8444-555555555555";
    const std::string commit = "99999999-8888-4777-8666-555555555555";
    EXPECT_TRUE(call("project_workspace_history_list", with({{"limit", 2}})).starts_with("json:{\"history_available"));
    EXPECT_TRUE(call("project_workspace_history_get", with({{"revision", 1}})).starts_with("json:{\"commit_id\""));
    EXPECT_TRUE(call("project_workspace_snapshot_create",
                     with({{"revision", 1}, {"snapshotId", snapshot}, {"name", "Keep"}}))
                    .starts_with("json:{\"created_at\""));
    EXPECT_EQ(call("project_workspace_snapshot_restore",
                   with({{"snapshotId", snapshot}, {"commitId", commit}, {"expectedHeadRevision", 2}})),
              R"(json:{"head_revision":3})");
    EXPECT_TRUE(call("project_workspace_history_create_draft", with({{"revision", 0}})).starts_with("json:{\"project_id\""));
    // Failures are plain strings, and a request the reader refuses names the argument.
    EXPECT_EQ(call("project_workspace_history_list", with({{"limit", 0}})),
              R"(error:"Canvas history limit must be between 1 and 200")");
    const std::string unknown = call("project_workspace_history_list", with({{"colour", 1}}));
    EXPECT_TRUE(unknown.starts_with("error:\"")) << unknown;
    EXPECT_NE(unknown.find("request"), std::string::npos) << unknown;
    // The array form: all values in order, no more.
    EXPECT_TRUE(call("project_workspace_history_list", {kProjectText, "ws-1", "private-local", nullptr, 1})
                    .starts_with("json:"));
    EXPECT_TRUE(call("project_workspace_history_list", {kProjectText, "ws-1", "private-local", nullptr, 1, 1})
                    .starts_with("error:"));

    // The team road goes through the real client to the stand-in, and an
    // answer about another project never reaches the page.
    db.make_team_owned("team-1");
    nlohmann::json entry{{"project_id", kProjectText}, {"workspace_id", "ws-1"}, {"revision", 3},
                         {"snapshots", nlohmann::json::array()}};
    nlohmann::json items = nlohmann::json::array({entry});
    std::mutex items_mutex;
    stand_in.add_route("GET", "/v0/collab/projects/" + kProjectText + "/workspaces/ws-1/history",
                       [&](const tavik::test::HttpRequest& r) {
                           if (!stand_in.account_of(r)) return tavik::test::HttpReply{401, "{}", "application/json"};
                           std::lock_guard lock(items_mutex);
                           nlohmann::json page{{"items", items}, {"history_available_from_revision", 0}};
                           return tavik::test::HttpReply{200, page.dump(), "application/json"};
                       });
    const auto team = with({{"authority", "team-remote"}});
    EXPECT_TRUE(call("project_workspace_history_list", team).starts_with("json:{\"history_available"));
    {
        std::lock_guard lock(items_mutex);
        items[0]["project_id"] = "bbbbbbbb-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    }
    EXPECT_EQ(call("project_workspace_history_list", team), R"(error:"Canvas history belongs to another Project")");
    server::identity_cache::clear();
}

}  // namespace
}  // namespace tavik::commands::project_workspace_history
