// Personal workspace commands through the dispatcher on a real catalogue:
// create (owner stamped), get, commit (revisions, stale refused), list,
// delete, the argument records' refusals, the identity and team-project
// refusals, a change of project during a command; and the adoption of a
// legacy canvas (once, partial and failed notices, shared canvases kept
// out).

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces.hpp"
#include "commands/project_workspaces_adoption.hpp"
#include "ipc/dispatch.hpp"
#include "server/identity_cache.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "state/project_sessions.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project_workspaces {
namespace {

using nlohmann::json;
using namespace canvas_history_testing;
namespace repo = state::local_project_repository;

class LocalWorkspaceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server::identity_cache::clear();
        // Notices live for the process; each test starts without one.
        project_workspaces_adoption::record_notice(kProjectText, std::nullopt);
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(db_.catalog()));
        open(kProject);
        sign_in(" " + kUser + " ");
    }
    void TearDown() override {
        testing::use_identity_source(nullptr);
        testing::run_after_local_write(nullptr);
        server::identity_cache::clear();
    }

    void open(std::optional<ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, std::optional<ProjectId> value) -> runtime::Task<void> {
            auto current = co_await s.project.project_id.write();
            *current = value;
        }(sessions_->main()->state(), id));
    }
    static void sign_in(const std::string& user) {
        server::types::UserResponse response;
        response.user_id = user;
        runtime::block_on(server::identity_cache::save(response));
    }
    std::string call(std::string command, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_,
                                                               recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string error(const std::string& text) { return "error:" + json(text).dump(); }
    static json answer(const std::string& shown) {
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }
    std::string create(json document, const std::string& project = kProjectText) {
        return call("project_workspace_create_local",
                    {{"request", {{"expectedProjectId", project}, {"document", std::move(document)}}}});
    }
    std::string commit(const std::string& ws, json revision, json document) {
        return call("project_workspace_commit_local",
                    {{"request",
                      {{"expectedProjectId", kProjectText},
                       {"workspaceId", ws},
                       {"expectedRevision", std::move(revision)},
                       {"document", std::move(document)}}}});
    }
    std::string remove(const std::string& ws, json revision) {
        return call("project_workspace_delete_local",
                    {{"request",
                      {{"expectedProjectId", kProjectText}, {"workspaceId", ws}, {"expectedRevision", std::move(revision)}}}});
    }
    std::string get(const std::string& ws, const std::string& project = kProjectText) {
        return call("project_workspace_get_local", {{"expectedProjectId", project}, {"workspaceId", ws}});
    }
    std::string list(const std::string& project = kProjectText) {
        return call("project_workspaces_list_local", {{"expectedProjectId", project}});
    }
    std::string notice(const std::string& project = kProjectText) {
        return call("project_workspace_adoption_notice", {{"expectedProjectId", project}});
    }
    // A legacy canvas document with these tabs.
    types::project_model::DocumentId legacy_canvas(json state) {
        const auto id = types::project_model::DocumentId::random();
        auto hash = repo::state_content_hash(state);
        EXPECT_TRUE(hash);
        auto created = repo::create_keyed_document(*db_.repository(), kProject, id,
                                                   types::project_model::DocumentKind::Canvas, "", 1, state,
                                                   hash.value_or(""));
        EXPECT_TRUE(created) << created.error().to_string();
        return id;
    }

    CanvasHistoryCatalog db_{"local-workspaces"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(LocalWorkspaceCommands, CreateCommitListAndDeleteADraft) {
    EXPECT_EQ(list(), "json:[]");
    json document = workspace_document("ws-1", "Moodboard", {"p1"});
    document["ownerUserId"] = "someone-else";
    const json created = answer(create(document));
    EXPECT_EQ(created["revision"], 0);
    EXPECT_EQ(created["owner_user_id"], kUser);
    EXPECT_EQ(created["authority"], "private-local");
    EXPECT_EQ(created["document"]["ownerUserId"], kUser);
    EXPECT_EQ(answer(get("ws-1")), created);
    // The same workspace id again is the repository's refusal; the first stays.
    EXPECT_EQ(create(document).rfind("error:", 0), 0u);

    const json committed = answer(commit("ws-1", 0, workspace_document("ws-1", "Renamed", {"p1"}, 1)));
    EXPECT_EQ(committed["revision"], 1);
    EXPECT_EQ(committed["title"], "Renamed");
    EXPECT_EQ(commit("ws-1", 0, workspace_document("ws-1", "Stale", {"p1"}, 2)),
              error("Workspace revision conflict: expected 0, actual 1"));
    EXPECT_EQ(commit("ws-1", 2, workspace_document("ws-1", "Ahead", {"p1"}, 2)),
              error("Workspace revision conflict: expected 2, actual 1"));
    const json listed = answer(list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], committed);

    EXPECT_EQ(remove("ws-1", 0), error("Workspace revision conflict: expected 0, actual 1"));
    EXPECT_EQ(get("ws-1").rfind("json:{", 0), 0u);
    EXPECT_EQ(remove("ws-1", 1), "json:null");
    EXPECT_EQ(get("ws-1"), "json:null");
    EXPECT_EQ(commit("ws-1", 1, workspace_document("ws-1", "Gone", {"p1"})),
              error("Private draft Workspace not found: ws-1"));
    EXPECT_EQ(remove("ws-1", 1), error("Private draft Workspace not found: ws-1"));
}

TEST_F(LocalWorkspaceCommands, UpperCaseProjectIdIsEchoed) {
    std::string upper = kProjectText;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const json created = answer(create(workspace_document("ws-u", "Up", {"p1"}), upper));
    EXPECT_EQ(created["project_id"], upper);
    EXPECT_EQ(answer(list(upper))[0]["project_id"], upper);
}

TEST_F(LocalWorkspaceCommands, ArgumentRecordsRefuseUnknownMissingAndBadValues) {
    const json base = {{"expectedProjectId", kProjectText},
                       {"workspaceId", "ws"},
                       {"expectedRevision", 0},
                       {"document", json::object()}};
    std::vector<json> refused;
    for (const json& revision : {json(-1), json(1.5), json("0")}) {
        json r = base;
        r["expectedRevision"] = revision;
        refused.push_back(r);
    }
    json extra = base;
    extra["title"] = "x";
    refused.push_back(extra);
    json wrong_case = base;
    wrong_case.erase("expectedProjectId");
    wrong_case["expectedProjectID"] = kProjectText;
    refused.push_back(wrong_case);
    json missing = base;
    missing.erase("document");
    refused.push_back(missing);
    for (const auto& request : refused) {
        EXPECT_FALSE(tavik::json::from_value<CommitLocalWorkspaceRequest>(request)) << request;
        EXPECT_EQ(call("project_workspace_commit_local", {{"request", request}}).rfind("error:", 0), 0u) << request;
    }
    EXPECT_FALSE(tavik::json::from_text<CreateLocalWorkspaceRequest>(
        R"({"expectedProjectId":"a","expectedProjectId":"b","document":{}})"));
    auto positional = tavik::json::from_value<DeleteLocalWorkspaceRequest>(json::array({kProjectText, "ws", 4}));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->expected_revision, 4u);
}

TEST_F(LocalWorkspaceCommands, GuardsInTheirOrder) {
    // The workspace id is checked before anything else.
    EXPECT_EQ(get(" ws", "not-a-uuid"), error("Workspace ID must be 1-128 characters"));
    EXPECT_EQ(get("ws", "not-a-uuid"), error("expected Project ID is invalid"));
    EXPECT_EQ(list("cccccccc-cccc-4ccc-8ccc-cccccccccccc"),
              error("active Project changed while the Workspace request was running"));
    EXPECT_EQ(get("ws-none"), "json:null");
    server::identity_cache::clear();
    const std::string sign_in_text = "Personal Workspaces need a signed-in identity \xe2\x80\x94 sign in and try again";
    EXPECT_EQ(list(), error(sign_in_text));
    EXPECT_EQ(get("ws"), error(sign_in_text));
    EXPECT_EQ(create(workspace_document("ws", "t", {"p1"})), error(sign_in_text));
    EXPECT_EQ(remove("ws", 0), error(sign_in_text));
    EXPECT_EQ(get(""), error("Workspace ID must be 1-128 characters"));
    // The adoption notice needs no identity.
    EXPECT_EQ(notice(), "json:null");
    sign_in(kUser);
    db_.make_team_owned("team-1");
    const std::string team_text = "Team Projects use server authority and do not have personal Workspaces";
    EXPECT_EQ(list(), error(team_text));
    EXPECT_EQ(get("ws"), error(team_text));
    EXPECT_EQ(create(workspace_document("ws", "t", {"p1"})), error(team_text));
    EXPECT_EQ(notice(), "json:null");
}

TEST_F(LocalWorkspaceCommands, AnIdentityChangeDuringTheWriteFailsTheAnswerButKeepsTheDraft) {
    // The first read (before the write) sees the user, the second (after it)
    // another account.
    std::atomic<int> reads{0};
    testing::use_identity_source([&]() -> std::optional<std::string> {
        return reads++ == 0 ? kUser : std::string("user-2");
    });
    EXPECT_EQ(create(workspace_document("ws-late", "Late", {"p1"})),
              error("signed-in identity changed while the Workspace request was running"));
    testing::use_identity_source(nullptr);
    const json stored = answer(get("ws-late"));
    EXPECT_EQ(stored["owner_user_id"], kUser);
    EXPECT_EQ(stored["revision"], 0);
}

TEST_F(LocalWorkspaceCommands, AProjectSwitchDuringTheWriteFailsTheAnswerButKeepsTheChange) {
    const ProjectId other = ProjectId::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc").value();
    const std::string moved = error("active Project changed while the Workspace request was running");
    // The window moves to another project once the change is stored.
    testing::run_after_local_write([&] { open(other); });
    EXPECT_EQ(create(workspace_document("ws-moved", "Moved", {"p1"})), moved);
    open(kProject);
    EXPECT_EQ(answer(get("ws-moved"))["revision"], 0);
    EXPECT_EQ(commit("ws-moved", 0, workspace_document("ws-moved", "Renamed", {"p1"}, 1)), moved);
    open(kProject);
    const json committed = answer(get("ws-moved"));
    EXPECT_EQ(committed["revision"], 1);
    EXPECT_EQ(committed["title"], "Renamed");
    EXPECT_EQ(remove("ws-moved", 1), moved);
    open(kProject);
    testing::run_after_local_write(nullptr);
    EXPECT_EQ(get("ws-moved"), "json:null");
    // A refused write does not reach the hook, so the window stays.
    testing::run_after_local_write([&] { open(other); });
    EXPECT_EQ(commit("ws-moved", 1, workspace_document("ws-moved", "Gone", {"p1"})),
              error("Private draft Workspace not found: ws-moved"));
    testing::run_after_local_write(nullptr);
    EXPECT_EQ(list(), "json:[]");
}

TEST_F(LocalWorkspaceCommands, RefusedAdoptionLeavesAFailedNoticeAndNoMarker) {
    const json node = {{"id", "n1"}, {"kind", "text"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 50}, {"data", {{"text", "hi"}}}};
    // A tab id with a space at its end cannot become a page id.
    legacy_canvas({{"tabs", json::array({{{"id", "tab "}, {"graph", {{"nodes", json::array({node})}}}}})}});
    EXPECT_EQ(list(), "json:[]");
    const json shown = answer(notice());
    EXPECT_EQ(shown["outcome"], "failed");
    EXPECT_TRUE(shown["reason"].is_string());
    auto marked = repo::canvas_adoption_recorded(*db_.repository(), kProject);
    ASSERT_TRUE(marked);
    EXPECT_FALSE(*marked);
}

TEST_F(LocalWorkspaceCommands, LegacyCanvasIsAdoptedOnceWithANoticeWhenGraphsLostParts) {
    const json node = {{"id", "n1"}, {"kind", "text"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 50}, {"data", {{"text", "hi"}}}};
    const json tabs = json::array(
        {{{"id", "tab-a"}, {"title", "  "}, {"graph", {{"nodes", json::array({node})}, {"edges", json::array()}}},
          {"view", {{"x", 10}, {"y", -5}, {"zoom", 0}}}},
         {{"id", "tab-b"},
          {"title", "Second"},
          {"graph",
           {{"nodes", json::array({node, node, 42})},
            {"edges", json::array({{{"id", "e1"}, {"source", "n1"}, {"target", "gone"}}})}}},
          {"view", {{"x", 10}, {"y", -5}, {"zoom", 0.5}, {"grid", true}}}}});
    const auto legacy = legacy_canvas({{"tabs", tabs}, {"activeTabId", "tab-b"}});
    const std::string adopted_id = project_workspaces_repository::adopted_workspace_id(legacy);

    const json listed = answer(list());
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    const json& doc = listed[0]["document"];
    EXPECT_EQ(listed[0]["workspace_id"], adopted_id);
    EXPECT_EQ(doc["title"], "Project Canvas");
    EXPECT_EQ(doc["activePageId"], "tab-b");
    ASSERT_EQ(doc["pages"].size(), 2u);
    EXPECT_EQ(doc["pages"][0]["title"], "Page 1");
    EXPECT_EQ(doc["pages"][0]["orderKey"], "0000");
    EXPECT_EQ(doc["pages"][0]["view"], project_workspaces_adoption::default_view());
    // A node without a title is mended, not dropped.
    ASSERT_EQ(doc["pages"][0]["graph"]["nodes"].size(), 1u);
    EXPECT_EQ(doc["pages"][0]["graph"]["nodes"][0]["title"], "");
    EXPECT_EQ(doc["pages"][1]["orderKey"], "0001");
    EXPECT_EQ(doc["pages"][1]["view"]["grid"], true);
    const json shown = answer(notice());
    EXPECT_EQ(shown["outcome"], "partial");
    EXPECT_EQ(shown["droppedNodes"], 2);
    EXPECT_EQ(shown["droppedEdges"], 1);
    EXPECT_TRUE(shown["reason"].is_null());
    auto marked = repo::canvas_adoption_recorded(*db_.repository(), kProject);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(*marked);
    // Deleting the adopted workspace does not adopt the canvas again.
    EXPECT_EQ(remove(adopted_id, 0), "json:null");
    EXPECT_EQ(list(), "json:[]");
    // Notices are kept under the text the page sent.
    std::string upper = kProjectText;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(notice(upper), "json:null");
}

TEST(LegacyCanvasAdoptionDocument, PagesTitlesViewsAndFailures) {
    using namespace project_workspaces_adoption;
    const json empty_graph = {{"nodes", json::array()}, {"edges", json::array()}};
    EXPECT_FALSE(adoptable_tabs(json{{"tabs", json::array({{{"id", "a"}, {"graph", empty_graph}}})}}));
    EXPECT_FALSE(adoptable_tabs(json::object()));
    json tabs = json::array();
    for (int i = 0; i < 11; ++i) tabs.push_back({{"id", "t" + std::to_string(i)}, {"graph", empty_graph}});
    auto built = adopted_workspace_document({{"tabs", tabs}, {"activeTabId", "unknown"}}, "ws", "u");
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->document["pages"][10]["orderKey"], "0010");
    EXPECT_EQ(built->document["pages"][10]["title"], "Page 11");
    EXPECT_EQ(built->document["activePageId"], "t0");
    EXPECT_EQ(built->document["participantUserIds"], json::array({"u"}));

    EXPECT_EQ(adopted_page({{"id", "   "}, {"graph", empty_graph}}, 3, "ws").error(), "legacy tab 3 has no id");
    EXPECT_EQ(adopted_page({{"id", "x"}}, 0, "ws").error(), "legacy tab x has no graph");
    EXPECT_EQ(adopted_page({{"id", "x"}, {"graph", {{"edges", json::array()}}}}, 0, "ws").error(),
              "legacy tab x has no nodes array");
    EXPECT_EQ(adopted_workspace_document({{"tabs", json::array()}}, "ws", "u").error(),
              "legacy canvas has no adoptable page");
    for (const json& view : {json{{"x", 1}, {"y", 2}, {"zoom", -1}}, json{{"x", 1}, {"y", 2}}}) {
        auto page = adopted_page({{"id", "x"}, {"graph", empty_graph}, {"view", view}}, 0, "ws");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->page["view"], default_view());
    }
    // Small repairs keep nodes the rules would otherwise drop.
    const json media = {{"id", "m"},
                        {"kind", "media-source"},
                        {"x", 0},
                        {"y", 0},
                        {"w", 100},
                        {"h", 50},
                        {"data", {{"source", {{"thumbnailPath", 42}}}}}};
    auto page = adopted_page({{"id", "x"}, {"graph", {{"nodes", json::array({media})}, {"edges", json::array()}}}}, 0,
                             "ws");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page["graph"]["nodes"].size() + page->dropped_nodes, 1u);
    if (!page->page["graph"]["nodes"].empty()) {
        const json& kept = page->page["graph"]["nodes"][0];
        EXPECT_EQ(kept["title"], "");
        EXPECT_TRUE(kept["data"]["source"]["thumbnailPath"].is_null());
    }
}

TEST(LegacyCanvasAdoptionNotices, RecordReplaceAndRemove) {
    using namespace project_workspaces_adoption;
    record_notice("p-notice", CanvasAdoptionNotice{"failed", 1, 2, "refused"});
    EXPECT_EQ(adoption_notice("p-notice")->reason, "refused");
    EXPECT_FALSE(adoption_notice("P-NOTICE"));
    record_notice("p-notice", CanvasAdoptionNotice{"partial", 3, 0, std::nullopt});
    EXPECT_EQ(adoption_notice("p-notice")->outcome, "partial");
    EXPECT_EQ(tavik::json::to_text(*adoption_notice("p-notice")).value(),
              R"({"outcome":"partial","droppedNodes":3,"droppedEdges":0,"reason":null})");
    record_notice("p-notice", std::nullopt);
    EXPECT_FALSE(adoption_notice("p-notice"));
}

}  // namespace
}  // namespace tavik::commands::project_workspaces
