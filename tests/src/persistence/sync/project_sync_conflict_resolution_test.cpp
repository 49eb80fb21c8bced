// The user's decision on a Project Sync conflict, made between two devices of
// one account that meet at one stand-in: keeping the local copy moves the
// server to it, using the server's installs the server's copy and drops what
// waited; refusals change nothing.

#include "persistence/sync/project_sync_conflict_resolution.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/server/server_link.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_conflict_resolution_workspaces.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "persistence/sync/project_sync_queue.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "server/project_sync_overlay.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/sqlite_cli.hpp"
#include "support/wait_until.hpp"
#include "types/project.hpp"

extern char** environ;

namespace tavik::commands::project::project_sync_conflict {
namespace {

using namespace testing::synced_catalog_names;
using project_sync::flush_project_sync_inner;

// One device deciding: its catalogue, its open window (with a file to save
// into) and its signed-in client.
struct DecidingDevice {
    DecidingDevice(platform::AppHandle& app, const canvas_history_testing::CanvasHistoryCatalog& history,
                   std::shared_ptr<server::TavikServerClient> c, const std::string& origin)
        : app(app), catalog(history.catalog()), data_dir(history.data_dir()), client(std::move(c)) {
        auto registered = history.repository()->resolve_project_location(kProject);
        EXPECT_TRUE(registered && *registered);
        save_dir = registered && *registered ? **registered : std::filesystem::path("unregistered");
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(this->catalog));
        state::manage_project_sessions(app.managed(), sessions);
        std::filesystem::create_directories(save_dir / ".tavik");
        // The folder is this project's workspace, which a save writes into.
        std::ofstream(save_dir / ".tavik" / "meta.json") << json{{"version", 3}, {"project_id", kProjectText}}.dump();
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto slot = co_await window->project.project_id.write();
                *slot = kProject;
            }
            {
                auto open = co_await window->project.project_open.write();
                *open = true;
            }
            {
                auto project = co_await window->project.project.write();
                project->project_info.file_path = (save_dir / ".tavik" / "project.tavik").string();
            }
            co_await window->project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
        }());
        auto set = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), origin);
        EXPECT_TRUE(set) << set.error().to_string();
    }
    repo::SqliteProjectSync sync() const { return repo::SqliteProjectSync(repository()); }
    project_sync_queue::Repository repository() const { return catalog.repository().value(); }
    json flush() {
        auto status = runtime::block_on(flush_project_sync_inner(app, *window, *client));
        EXPECT_TRUE(status) << status.error().to_string();
        return status ? project_sync::to_json(*status) : json();
    }
    // The answer as the page sees it: the status, or {"error": text}.
    json decide(const std::string& strategy, const std::string& expected = kProjectText) {
        auto status = runtime::block_on(
            resolve_project_sync_conflict_inner(app, sessions->main(), *client, strategy, expected));
        if (!status) return json{{"error", status.error().to_string()}};
        return project_sync::to_json(*status);
    }
    void edit(const std::function<void(types::ProjectState&)>& change) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await window->project.project.write();
            change(*project);
        }());
    }
    types::ProjectState project() {
        return runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto project = co_await window->project.project.read();
            co_return *project;
        }());
    }
    // A local settings edit recorded with its outbox entry, left refused as
    // the server's "conflict".
    void refused_settings_edit(const std::string& name) {
        edit([&](types::ProjectState& p) { p.project_info.name = name; });
        auto stored = project_sync_catalog::persist_project_settings_authority(repository(), project(), kProject,
                                                                               "test.edit");
        ASSERT_TRUE(stored) << stored.error().to_string();
        refuse_waiting("conflict");
    }
    void refuse_waiting(const std::string& code) {
        auto listed = sync().list_project_sync_intents(kProject, 100);
        ASSERT_TRUE(listed);
        ASSERT_FALSE(listed->empty());
        for (const auto& entry : *listed) {
            ASSERT_TRUE(repo::update_intent(*repository(), entry.intent_id, entry.account_id, "failed", code, true));
        }
    }
    repo::DocumentSnapshot workspace(const std::string& key) const {
        auto loaded = repo::load_project_document_by_key(*repository(), kProject, DocumentKind::CanvasWorkspace, key);
        EXPECT_TRUE(loaded);
        return loaded && *loaded ? **loaded : repo::DocumentSnapshot{};
    }
    bool has_workspace(const std::string& key) const {
        auto loaded = repo::load_project_document_by_key(*repository(), kProject, DocumentKind::CanvasWorkspace, key);
        return loaded && *loaded;
    }
    std::string sql(const std::string& statement) const {
        return tavik::test::sqlite_cli(data_dir / "projects.sqlite3", statement).value_or("(sqlite3 failed)");
    }

    platform::AppHandle& app;
    state::LocalProjectCatalog catalog;
    std::filesystem::path data_dir;
    std::shared_ptr<server::TavikServerClient> client;
    std::filesystem::path save_dir;  // the project's folder, as the catalogue knows it
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

// A refused decision as `decide` reports it.
json refusal(const std::string& text) { return json{{"error", TavikError::edit_rejected(text).to_string()}}; }

class ConflictDecision : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        a_ = std::make_unique<DecidingDevice>(app_, catalog_, client_, bearer_.base_url);
        auto b_client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(b_client);
        auto shared = std::make_shared<server::TavikServerClient>(std::move(*b_client));
        shared->set_access_token("tok-a");
        ASSERT_TRUE(b_app_.managed().manage(shared));
        b_ = std::make_unique<DecidingDevice>(b_app_, b_catalog_, shared, bearer_.base_url);
        ASSERT_EQ(a_->flush()["mode"], "synced");
        ASSERT_EQ(b_->flush()["mode"], "synced");
    }
    json server_settings() const { return documents_->document(kProjectText, "project-settings", std::nullopt); }
    json server_workspace(const std::string& key) const {
        return documents_->document(kProjectText, "canvas-workspace", key);
    }
    // A renames and sends it; B renames too and its commit is refused.
    void settings_conflict() {
        a_->edit([](types::ProjectState& p) { p.project_info.name = "Named on A"; });
        ASSERT_EQ(a_->flush()["mode"], "synced");
        ASSERT_EQ(server_settings()["state"]["name"], "Named on A");
        b_->refused_settings_edit("Named on B");
    }

    canvas_history_testing::CanvasHistoryCatalog b_catalog_{"decide-device-b"};
    ipc::testing::FakeApp b_app_;
    std::unique_ptr<DecidingDevice> a_;
    std::unique_ptr<DecidingDevice> b_;
};

TEST_F(ConflictDecision, TheStrategyAndTheProjectAreCheckedFirst) {
    std::string upper = kProjectText;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string strategy;
        std::string expected;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Keep-local", "not-this-project", "Unknown Project Sync conflict strategy"},
        {"keep-local ", kProjectText, "Unknown Project Sync conflict strategy"},
        {"", kProjectText, "Unknown Project Sync conflict strategy"},
        {"USE-REMOTE", kProjectText, "Unknown Project Sync conflict strategy"},
        {"keep-local", upper, "Project changed before Project Sync could start"},
        {"use-remote", utils::Uuid::v4().to_string(), "Project changed before Project Sync could start"},
        // Nothing waits for a decision on a personal project.
        {"keep-local", kProjectText, "Project Sync has no recoverable conflict"},
    };
    for (const Case& c : cases) {
        const std::string answer = call("resolve_project_sync_conflict",
                                        {{"strategy", c.strategy}, {"expectedProjectId", c.expected}});
        EXPECT_EQ(answer, "error:" + TavikError::edit_rejected(c.text).to_json().dump())
            << "strategy '" << c.strategy << "'";
    }
    EXPECT_EQ(a_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

TEST_F(ConflictDecision, KeepLocalSettingsMovesTheServerToTheLocalCopy) {
    settings_conflict();
    const std::uint64_t server_revision = server_settings()["revision"].get<std::uint64_t>();

    json status = b_->decide("keep-local");
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(server_settings()["state"]["name"], "Named on B");
    EXPECT_EQ(server_settings()["revision"].get<std::uint64_t>(), server_revision + 1);
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
    EXPECT_EQ(b_->project().project_info.name, "Named on B");
    ASSERT_FALSE(b_app_.emitted().empty());
    EXPECT_EQ(b_app_.emitted().back().payload, status);

    // The other device takes the decision on its next flush.
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_EQ(a_->project().project_info.name, "Named on B");

    // Decided: nothing is left to resolve.
    EXPECT_EQ(b_->decide("keep-local"), refusal("Project Sync has no recoverable conflict"));
}

TEST_F(ConflictDecision, AnUnsavedEditRefusesTheDecisionAndChangesNothing) {
    settings_conflict();
    b_->edit([](types::ProjectState& p) { p.is_dirty = true; });
    const std::string outbox = b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;");
    for (const char* strategy : {"keep-local", "use-remote"}) {
        EXPECT_EQ(b_->decide(strategy), refusal("Save the current edit before resolving Project Sync"));
    }
    EXPECT_EQ(b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;"), outbox);
    EXPECT_EQ(server_settings()["state"]["name"], "Named on A");
}

// The decision is made only under the account and server the project is
// bound to. Nothing changes on a refusal.
TEST_F(ConflictDecision, AnotherServerOrAccountRefusesTheDecision) {
    settings_conflict();
    struct Case {
        std::string account;
        std::string origin;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"acct-a", "https://elsewhere.invalid",
         "Project Sync is bound to a different server; restore that server before resolving this conflict"},
        {"acct-other", bearer_.base_url,
         "Sign in to the Personal Project's synced account before resolving this conflict"},
    };
    const std::string outbox = b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;");
    for (const Case& c : cases) {
        // As another device of the same catalogue left the binding.
        b_->sql("UPDATE project_sync_state SET account_id = '" + c.account + "', server_origin = '" + c.origin + "';");
        for (const char* strategy : {"keep-local", "use-remote"}) {
            EXPECT_EQ(b_->decide(strategy), refusal(c.text)) << c.account << " " << strategy;
        }
    }
    EXPECT_EQ(b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;"), outbox);
    EXPECT_EQ(server_settings()["state"]["name"], "Named on A");
}

// Another device already made the workspace again with this device's work:
// the recreation is taken on the server's proof, nothing is left to decide
// for it, and the status says documents changed.
TEST_F(ConflictDecision, AVerifiedRecreationOfTheLocalWorkSettlesTheWorkspace) {
    catalog_.add_workspace("ws-r", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const auto held = b_->workspace("ws-r");
    auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject, held, 0,
                                                                 "canvas-workspace.edited");
    ASSERT_TRUE(queued) << queued.error().to_string();
    b_->refuse_waiting("conflict");
    const json old = server_workspace("ws-r");
    json state = project_workspaces_projection::project_sync_workspace_document(b_->workspace("ws-r").state).value();
    const std::string fresh = utils::Uuid::v4().to_string();
    documents_->put(kProjectText, "canvas-workspace", std::string("ws-r"),
                    {{"document_id", fresh},
                     {"replaces_document_id", old["document_id"]},
                     {"revision", 0},
                     {"schema_version", 4},
                     {"state", state},
                     {"content_hash", repo::state_content_hash(state).value()}});

    json status = b_->decide("use-remote");
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_TRUE(status["documentsChanged"].get<bool>()) << status.dump();
    EXPECT_EQ(b_->workspace("ws-r").document_id.to_string(), fresh);
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// A commit refused as another account's, while the server still holds the
// workspace: keeping the local copy sends it against the server's revision
// as an ordinary keep-local.
TEST_F(ConflictDecision, AnAccountMismatchWithAServerCopyIsKeptAgainstItsRevision) {
    catalog_.add_workspace("ws-m", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const std::uint64_t server_revision = server_workspace("ws-m")["revision"].get<std::uint64_t>();
    const auto on_b = b_->workspace("ws-m");
    b_catalog_.commit(on_b.document_id, on_b.revision.value, workspace_document("ws-m", "Kept from B", {"p1"}, 3));
    auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject,
                                                                 b_->workspace("ws-m"), server_revision,
                                                                 "canvas-workspace.edited");
    ASSERT_TRUE(queued) << queued.error().to_string();
    b_->refuse_waiting("account-mismatch");
    stand_in_.clear_requests();

    json status = b_->decide("keep-local");
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    const auto posts = stand_in_.recorded(
        "POST", "/v0/collab/projects/" + std::string(kProjectText) + "/documents/canvas-workspace/ws-m/commits");
    ASSERT_EQ(posts.size(), 1u);
    const json body = json::parse(posts.front().body);
    EXPECT_EQ(body["operations"][0]["payload"]["kind"], "canvas-workspace.conflict.keep-local");
    EXPECT_EQ(body["expected_revision"], server_revision);
    EXPECT_EQ(server_workspace("ws-m")["state"]["title"], "Kept from B");
}

// A deleted a workspace that B still holds: keeping B's copy makes it again
// on the server under an id both devices derive from the old one.
TEST_F(ConflictDecision, KeepLocalRecreatesAWorkspaceTheServerDeleted) {
    catalog_.add_workspace("ws-d", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const auto on_a = a_->workspace("ws-d");
    ASSERT_TRUE(a_->sync().delete_keyed_document_with_sync_deletion(kProject, DocumentKind::CanvasWorkspace, "ws-d",
                                                                   on_a.revision, utils::Uuid::v4()));
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_TRUE(server_workspace("ws-d").is_null());
    ASSERT_EQ(b_->flush()["mode"], "conflict");
    const auto held = b_->workspace("ws-d");

    json status = b_->decide("keep-local");
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_TRUE(status["documentsChanged"].get<bool>()) << status.dump();
    const json recreated = server_workspace("ws-d");
    ASSERT_FALSE(recreated.is_null());
    EXPECT_EQ(recreated["document_id"], recreated_document_id(held.document_id).to_string());
    EXPECT_EQ(recreated["replaces_document_id"], held.document_id.to_string());
    EXPECT_EQ(b_->workspace("ws-d").document_id, recreated_document_id(held.document_id));
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");

    // A takes the recreated workspace back.
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_EQ(a_->workspace("ws-d").document_id, recreated_document_id(held.document_id));
}

TEST_F(ConflictDecision, UseRemoteDeletesAWorkspaceTheServerDeleted) {
    catalog_.add_workspace("ws-d", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const auto on_a = a_->workspace("ws-d");
    ASSERT_TRUE(a_->sync().delete_keyed_document_with_sync_deletion(kProject, DocumentKind::CanvasWorkspace, "ws-d",
                                                                   on_a.revision, utils::Uuid::v4()));
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "conflict");

    json status = b_->decide("use-remote");
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_TRUE(status["documentsChanged"].get<bool>());
    EXPECT_FALSE(b_->has_workspace("ws-d"));
    EXPECT_TRUE(server_workspace("ws-d").is_null());
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// Both edited one workspace and B's commit was refused: either side wins
// whole, and the other device follows.
TEST_F(ConflictDecision, AWorkspaceEditedOnBothSidesGoesOneWayOrTheOther) {
    for (const std::string strategy : {"keep-local", "use-remote"}) {
        SCOPED_TRACE(strategy);
        const std::string key = "ws-" + strategy;
        catalog_.add_workspace(key, 0);
        ASSERT_EQ(a_->flush()["mode"], "synced");
        ASSERT_EQ(b_->flush()["mode"], "synced");

        const auto on_a = a_->workspace(key);
        catalog_.commit(on_a.document_id, on_a.revision.value, workspace_document(key, "Titled on A", {"p1"}, 3));
        ASSERT_EQ(a_->flush()["mode"], "synced");
        ASSERT_EQ(server_workspace(key)["state"]["title"], "Titled on A");
        const std::uint64_t server_revision = server_workspace(key)["revision"].get<std::uint64_t>();

        const auto on_b = b_->workspace(key);
        b_catalog_.commit(on_b.document_id, on_b.revision.value, workspace_document(key, "Titled on B", {"p2"}, 3));
        auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject,
                                                                     b_->workspace(key), server_revision - 1,
                                                                     "canvas-workspace.edited");
        ASSERT_TRUE(queued) << queued.error().to_string();
        b_->refuse_waiting("conflict");

        json status = b_->decide(strategy);
        EXPECT_EQ(status["mode"], "synced") << status.dump();
        const std::string winner = strategy == "keep-local" ? "Titled on B" : "Titled on A";
        EXPECT_EQ(server_workspace(key)["state"]["title"], winner);
        EXPECT_EQ(b_->workspace(key).state["title"], winner);
        EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
        EXPECT_EQ(a_->flush()["mode"], "synced");
        EXPECT_EQ(a_->workspace(key).state["title"], winner);
    }
}

// A team project: the server's binding decides who may choose, the Timeline
// always stays the server's, and with nothing refused a decision is due only
// while the team's settings differ from the local ones. The team link is
// written back into the folder.
TEST_F(ConflictDecision, ATeamProjectDecidesOnlyWithEditAccess) {
    catalog_.make_team_owned("team-1");
    // A team project's folder holds its team link.
    auto folder = repository()->resolve_project_location(kProject);
    ASSERT_TRUE(folder && *folder);
    std::filesystem::create_directories(**folder / ".tavik");
    {
        std::ofstream meta(**folder / ".tavik" / "meta.json");
        meta << json{{"version", 3}, {"project_id", kProjectText}}.dump();
    }
    const auto team_project = [&](const std::string& access) {
        stand_in_.put_team_project(test::StandInTeamProject{kProjectText, "team-1", "Canvas", "ready", "", "", access});
    };
    team_project("view");
    EXPECT_EQ(a_->decide("use-remote"), refusal("Current account cannot edit this Team Project Sync binding"));

    team_project("edit");
    EXPECT_EQ(a_->decide("use-remote"), refusal("Project Sync has no recoverable conflict"));

    project_sync::update_overlay(kProject,
                                 [](project_sync::ProjectWideSync& entry) { entry.timeline_error = "conflict"; });
    EXPECT_EQ(a_->decide("keep-local"), refusal("A Team Project keeps the server's Timeline"));
    project_sync::update_overlay(kProject, [](project_sync::ProjectWideSync& entry) { entry = {}; });

    // The team changed its settings; this device keeps its own, which go
    // back to the server.
    json changed = server_settings();
    changed["state"]["name"] = "Named by the team";
    changed["revision"] = changed["revision"].get<std::uint64_t>() + 1;
    changed["content_hash"] = repo::state_content_hash(changed["state"]).value();
    documents_->put(kProjectText, "project-settings", std::nullopt, changed);
    json status = a_->decide("keep-local");
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_EQ(server_settings()["state"]["name"], a_->project().project_info.name);
    EXPECT_EQ(a_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
    std::ifstream written(**folder / ".tavik" / "meta.json");
    json meta = json::parse(written, nullptr, false);
    EXPECT_EQ(meta["server"].value("team_id", std::string()), "team-1") << meta.dump();
    EXPECT_EQ(meta["server"].value("ownership_kind", std::string()), "team") << meta.dump();
    // The folder names the server and account the catalogue is bound to, or
    // the next activation would ask for a rebind.
    EXPECT_EQ(meta["server"].value("server_origin", std::string()), bearer_.base_url) << meta.dump();
    EXPECT_EQ(meta["server"].value("account_id", std::string()), bearer_.user_id) << meta.dump();
}

// A Timeline conflict is decided only under the account and server the
// project is bound to, like every other conflict.
TEST_F(ConflictDecision, ATimelineDecisionChecksTheAccountAndServer) {
    project_sync::update_overlay(kProject,
                                 [](project_sync::ProjectWideSync& entry) { entry.timeline_error = "conflict"; });
    struct Case {
        std::string account;
        std::string origin;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"acct-a", "https://elsewhere.invalid",
         "Project Sync is bound to a different server; restore that server before resolving this conflict"},
        {"acct-other", bearer_.base_url,
         "Sign in to the Personal Project's synced account before resolving this conflict"},
    };
    for (const Case& c : cases) {
        b_->sql("UPDATE project_sync_state SET account_id = '" + c.account + "', server_origin = '" + c.origin + "';");
        for (const char* strategy : {"keep-local", "use-remote"}) {
            EXPECT_EQ(b_->decide(strategy), refusal(c.text)) << c.account << " " << strategy;
        }
    }
    project_sync::update_overlay(kProject, [](project_sync::ProjectWideSync& entry) { entry = {}; });
}

// Use-remote records the server's settings and then saves; when the save
// fails the window holds them as an unsaved edit that auto-save carries to
// disk, never as a clean project that disagrees with its file.
TEST_F(ConflictDecision, AFailedSaveAfterUseRemoteLeavesTheAdoptedSettingsMarkedUnsaved) {
    settings_conflict();
    // This window's folder has no saved Timeline, so the save refuses.
    json answer = b_->decide("use-remote");
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const types::ProjectState project = b_->project();
    EXPECT_EQ(project.project_info.name, "Named on A");
    EXPECT_TRUE(project.is_dirty);
    const auto marks = runtime::block_on([&]() -> runtime::Task<state::DirtyFiles::Marks> {
        auto held = co_await b_->window->project.dirty->marks();
        co_return held;
    }());
    EXPECT_TRUE(marks.project_header);
    EXPECT_TRUE(marks.meta);
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// A server copy that is not in the readable schema or does not hash to its
// hash is refused before anything is written: the local
// workspace, the local settings and the window stay as they were.
TEST_F(ConflictDecision, AnInvalidServerDocumentRefusesUseRemoteWithNothingWritten) {
    const std::string key = "ws-bad";
    catalog_.add_workspace(key, 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const auto on_a = a_->workspace(key);
    catalog_.commit(on_a.document_id, on_a.revision.value, workspace_document(key, "Titled on A", {"p1"}, 3));
    ASSERT_EQ(a_->flush()["mode"], "synced");
    const std::uint64_t server_revision = server_workspace(key)["revision"].get<std::uint64_t>();
    const auto on_b = b_->workspace(key);
    b_catalog_.commit(on_b.document_id, on_b.revision.value, workspace_document(key, "Titled on B", {"p2"}, 3));
    auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject,
                                                                 b_->workspace(key), server_revision - 1,
                                                                 "canvas-workspace.edited");
    ASSERT_TRUE(queued) << queued.error().to_string();
    b_->refuse_waiting("conflict");
    settings_conflict();

    const json good_workspace = server_workspace(key);
    const json good_settings = server_settings();
    struct Case {
        std::string what;
        std::function<void(json&, json&)> spoil;
    };
    const std::vector<Case> cases = {
        {"workspace in another schema", [](json& ws, json&) { ws["schema_version"] = 99; }},
        {"workspace hash", [](json& ws, json&) { ws["content_hash"] = std::string(64, '0'); }},
        {"settings hash", [](json&, json& settings) { settings["content_hash"] = std::string(64, '0'); }},
    };
    const std::string outbox = b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;");
    const std::string documents = b_->sql("SELECT id, head_revision_number, head_revision_id FROM documents ORDER BY id;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json workspace = good_workspace;
        json settings = good_settings;
        c.spoil(workspace, settings);
        documents_->put(kProjectText, "canvas-workspace", key, workspace);
        documents_->put(kProjectText, "project-settings", std::nullopt, settings);
        json answer = b_->decide("use-remote");
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_NE(answer["error"].get<std::string>().find("invalid"), std::string::npos) << answer.dump();
        EXPECT_EQ(b_->workspace(key).state["title"], "Titled on B");
        EXPECT_EQ(b_->project().project_info.name, "Named on B");
        EXPECT_FALSE(b_->project().is_dirty);
        EXPECT_EQ(b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox;"), outbox);
        EXPECT_EQ(b_->sql("SELECT id, head_revision_number, head_revision_id FROM documents ORDER BY id;"), documents);
    }
}

// The server reads run without the lifecycle lock: a save made while they
// wait goes through, and the decision then refuses, as the settings it was
// made on have moved.
TEST_F(ConflictDecision, ASaveDuringTheServerReadsGoesThroughAndTheDecisionIsRefused) {
    settings_conflict();
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    stand_in_.add_route("GET", "/v0/collab/projects/" + std::string(kProjectText) + "/documents/project-settings",
                        [&, released](const test::HttpRequest&) {
                            if (!held.exchange(true)) {
                                reached.set_value();
                                released.wait_for(std::chrono::seconds(120));
                            }
                            json answer = server_settings();
                            answer["project_id"] = kProjectText;
                            return test::json_reply(200, answer);
                        });
    json decided;
    std::thread deciding([&] { decided = b_->decide("keep-local"); });
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);

    b_->edit([](types::ProjectState& p) { p.project_info.name = "Saved meanwhile"; });
    auto saved = project_sync_catalog::persist_project_settings_authority(b_->repository(), b_->project(), kProject,
                                                                          "test.save");
    EXPECT_TRUE(saved) << saved.error().to_string();
    const std::string outbox = b_->sql("SELECT intent_id, status FROM project_sync_outbox ORDER BY intent_id;");
    release.set_value();
    deciding.join();

    EXPECT_EQ(decided, refusal("Project changed while the conflict decision was waiting; review it again"));
    EXPECT_EQ(b_->sql("SELECT intent_id, status FROM project_sync_outbox ORDER BY intent_id;"), outbox);
    EXPECT_EQ(server_settings()["state"]["name"], "Named on A");
    EXPECT_EQ(b_->project().project_info.name, "Saved meanwhile");
}

// The verified recreation is taken only once the decision stands: a refused
// decision leaves the local workspace under its own identity, and a later
// one still settles it.
TEST_F(ConflictDecision, ARefusedDecisionLeavesAVerifiedRecreationUntaken) {
    catalog_.add_workspace("ws-r", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    const auto held = b_->workspace("ws-r");
    auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject, held, 0,
                                                                 "canvas-workspace.edited");
    ASSERT_TRUE(queued) << queued.error().to_string();
    b_->refuse_waiting("conflict");
    const json old = server_workspace("ws-r");
    json state = project_workspaces_projection::project_sync_workspace_document(b_->workspace("ws-r").state).value();
    const std::string fresh = utils::Uuid::v4().to_string();
    documents_->put(kProjectText, "canvas-workspace", std::string("ws-r"),
                    {{"document_id", fresh},
                     {"replaces_document_id", old["document_id"]},
                     {"revision", 0},
                     {"schema_version", 4},
                     {"state", state},
                     {"content_hash", repo::state_content_hash(state).value()}});

    b_->edit([](types::ProjectState& p) { p.is_dirty = true; });
    const std::string outbox = b_->sql("SELECT intent_id, document_id, status, last_error FROM project_sync_outbox;");
    const std::string documents =
        b_->sql("SELECT id, logical_key, head_revision_number, head_revision_id FROM documents ORDER BY id;");
    for (const char* strategy : {"keep-local", "use-remote"}) {
        EXPECT_EQ(b_->decide(strategy), refusal("Save the current edit before resolving Project Sync")) << strategy;
    }
    EXPECT_EQ(b_->workspace("ws-r").document_id, held.document_id);
    EXPECT_EQ(b_->sql("SELECT intent_id, document_id, status, last_error FROM project_sync_outbox;"), outbox);
    EXPECT_EQ(b_->sql("SELECT id, logical_key, head_revision_number, head_revision_id FROM documents ORDER BY id;"),
              documents);

    b_->edit([](types::ProjectState& p) { p.is_dirty = false; });
    json status = b_->decide("use-remote");
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_TRUE(status["documentsChanged"].get<bool>()) << status.dump();
    EXPECT_EQ(b_->workspace("ws-r").document_id.to_string(), fresh);
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// A workspace edited while the decision waits on the server's reads: the
// edit stands, the decision is refused and the server keeps its copy.
TEST_F(ConflictDecision, AWorkspaceEditedDuringTheServerReadsRefusesTheDecision) {
    const std::vector<std::string> strategies = {"keep-local", "use-remote"};
    std::map<std::string, std::string> keys;
    for (const std::string& strategy : strategies) {
        keys[strategy] = "ws-held-" + strategy;
        catalog_.add_workspace(keys[strategy], 0);
    }
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    for (const auto& [strategy, key] : keys) {
        const auto on_a = a_->workspace(key);
        catalog_.commit(on_a.document_id, on_a.revision.value, workspace_document(key, "Titled on A", {"p1"}, 3));
    }
    ASSERT_EQ(a_->flush()["mode"], "synced");
    for (const auto& [strategy, key] : keys) {
        const std::uint64_t server_revision = server_workspace(key)["revision"].get<std::uint64_t>();
        const auto on_b = b_->workspace(key);
        b_catalog_.commit(on_b.document_id, on_b.revision.value, workspace_document(key, "Titled on B", {"p2"}, 3));
        auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), bearer_, kProject,
                                                                     b_->workspace(key), server_revision - 1,
                                                                     "canvas-workspace.edited");
        ASSERT_TRUE(queued) << queued.error().to_string();
    }
    b_->refuse_waiting("conflict");

    struct HeldRead {
        std::promise<void> reached;
        std::promise<void> release;
    };
    std::mutex holding;
    std::shared_ptr<HeldRead> armed;
    stand_in_.add_route("GET", "/v0/collab/projects/" + std::string(kProjectText) + "/documents/project-settings",
                        [&](const test::HttpRequest&) {
                            std::shared_ptr<HeldRead> hold;
                            {
                                std::lock_guard lock(holding);
                                hold = std::exchange(armed, nullptr);
                            }
                            if (hold) {
                                std::shared_future<void> released = hold->release.get_future().share();
                                hold->reached.set_value();
                                released.wait_for(std::chrono::seconds(120));
                            }
                            json answer = server_settings();
                            answer["project_id"] = kProjectText;
                            return test::json_reply(200, answer);
                        });
    for (const std::string& strategy : strategies) {
        SCOPED_TRACE(strategy);
        const std::string& key = keys[strategy];
        auto hold = std::make_shared<HeldRead>();
        std::future<void> reached = hold->reached.get_future();
        {
            std::lock_guard lock(holding);
            armed = hold;
        }
        json decided;
        std::thread deciding([&] { decided = b_->decide(strategy); });
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        const auto before = b_->workspace(key);
        b_catalog_.commit(before.document_id, before.revision.value,
                          workspace_document(key, "Edited meanwhile", {"p3"}, 3));
        const std::string outbox = b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox ORDER BY 1;");
        hold->release.set_value();
        deciding.join();

        EXPECT_EQ(decided,
                  refusal("An AI Studio Workspace changed while the conflict decision was waiting; review it again"));
        EXPECT_EQ(b_->workspace(key).state["title"], "Edited meanwhile");
        EXPECT_EQ(server_workspace(key)["state"]["title"], "Titled on A");
        EXPECT_EQ(b_->sql("SELECT intent_id, status, last_error FROM project_sync_outbox ORDER BY 1;"), outbox);
    }
}

constexpr const char* kDecisionChildEnv = "TAVIK_SYNC_DECISION_CHILD";

// The child's side: "<data folder>\n<server>\n<token>" in the environment.
// It opens the catalogue as the application would and keeps the local side
// of the conflict; the parent kills it while the queued commit is sent.
TEST(ProjectSyncDecisionChild, Role) {
    const char* task = std::getenv(kDecisionChildEnv);
    if (task == nullptr) GTEST_SKIP() << "runs only as the child of ConflictDecision.AKilledKeepLocalIsSentByTheNextFlush";
    std::istringstream in(task);
    std::string data_dir, base_url, token, strategy, project_file;
    std::getline(in, data_dir);
    std::getline(in, base_url);
    std::getline(in, token);
    std::getline(in, strategy);
    std::getline(in, project_file);
    if (strategy.empty()) strategy = "keep-local";
    ipc::testing::FakeApp app;
    auto catalog = state::LocalProjectCatalog::initialize(data_dir);
    if (!catalog.available()) std::_Exit(2);
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    auto window = state::app::testing::make_main_state("Canvas");
    auto sessions = std::make_shared<state::ProjectSessions>(window);
    state::manage_project_sessions(app.managed(), sessions);
    runtime::block_on([&]() -> runtime::Task<void> {
        {
            auto slot = co_await window->project.project_id.write();
            *slot = kProject;
        }
        if (project_file.empty()) co_return;
        // The window as opened from the saved file, which use-remote saves
        // into once the catalogue holds the server's settings.
        {
            auto open = co_await window->project.project_open.write();
            *open = true;
        }
        {
            auto project = co_await window->project.project.write();
            project->project_info.file_path = project_file;
            project->project_info.name = "Named on B";
        }
        co_await window->project.install_storage_mode(state::app::ProjectStorageMode::InlineWorkspace);
    }());
    auto client = server::TavikServerClient::create(server::ServerConfig{base_url, ""});
    if (!client) std::_Exit(3);
    client->set_access_token(token);
    auto decided = runtime::block_on(
        resolve_project_sync_conflict_inner(app, sessions->main(), *client, strategy, kProjectText));
    if (strategy == "use-remote") {
        // The parent kills the process here, after the catalogue commit and
        // before anything reached the project file.
        for (;;) ::pause();
    }
    std::_Exit(decided ? 4 : 5);
}

// Keep-local queued its commit and was killed while sending it: the queued
// commit survives, the next flush sends it once and the conflict is gone.
TEST_F(ConflictDecision, AKilledKeepLocalIsSentByTheNextFlush) {
    settings_conflict();
    const std::string commits_path = "/v0/collab/projects/" + std::string(kProjectText) +
                                     "/documents/project-settings/commits";
    stand_in_.clear_requests();
    stand_in_.replace_next_reply("POST", "/v0/collab/projects/{}/documents/{}/commits",
                                 test::delayed(test::json_reply(503, {{"detail", "held"}}), std::chrono::minutes(5)),
                                 false);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kDecisionChildEnv) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kDecisionChildEnv) + "=" + b_catalog_.data_dir().string() + "\n" +
                       stand_in_.base_url() + "\ntok-a");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=ProjectSyncDecisionChild.Role";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    bool ended_early = false;
    const bool reached = tavik::test::wait_until_true(
        [&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended_early = true;
                return true;
            }
            return !stand_in_.recorded("POST", commits_path).empty();
        },
        std::chrono::seconds(120));
    if (!ended_early) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }
    ASSERT_TRUE(reached && !ended_early) << "the child did not reach the commit";

    EXPECT_EQ(b_->sql("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(b_->sql("SELECT status, json_extract(payload_json, '$.operations[0].payload.kind') "
                      "FROM project_sync_outbox;"),
              "pending|project-sync.conflict.keep-local\n");
    const std::string commit_id =
        b_->sql("SELECT json_extract(payload_json, '$.commit_id') FROM project_sync_outbox;");
    EXPECT_EQ(server_settings()["state"]["name"], "Named on A");

    json status = b_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(status["failedChanges"], 0);
    EXPECT_EQ(server_settings()["state"]["name"], "Named on B");
    std::size_t applied = 0;
    for (const auto& c : documents_->applied_commits()) {
        applied += c.value("commit_id", std::string()) + "\n" == commit_id;
    }
    EXPECT_EQ(applied, 1u);
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// Use-remote commits the server's settings to the catalogue before it saves
// the project file. Killed in between, the catalogue holds the server's copy
// and the file the old local one: the reopened project takes the catalogue's
// settings, and the next flush sends nothing over the copy the user chose.
TEST_F(ConflictDecision, AUseRemoteKilledBeforeItsSaveKeepsTheServerCopy) {
    settings_conflict();
    // The reopened window holds what the file holds: B's settings, saved
    // before the decision.
    b_->edit([](types::ProjectState& p) {
        p.project_info.modified_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now() - std::chrono::seconds(5));
    });
    const std::filesystem::path project_file = b_->save_dir / ".tavik" / "project.tavik";
    // The link write after the commit fails on a folder where the link file
    // belongs, so the child never saves; the parent then kills it.
    const std::filesystem::path link_file = sidecar_path_for(project_file);
    std::filesystem::create_directories(link_file);
    const std::string server_revision = server_settings()["revision"].dump();

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kDecisionChildEnv) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kDecisionChildEnv) + "=" + b_catalog_.data_dir().string() + "\n" +
                       stand_in_.base_url() + "\ntok-a\nuse-remote\n" + project_file.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=ProjectSyncDecisionChild.Role";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    bool ended_early = false;
    const bool reached = tavik::test::wait_until_true(
        [&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended_early = true;
                return true;
            }
            return b_->sql("SELECT count(*) FROM project_sync_outbox;") == "0\n";
        },
        std::chrono::seconds(120));
    if (!ended_early) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }
    ASSERT_TRUE(reached && !ended_early) << "the child did not reach the commit";
    std::filesystem::remove_all(link_file);

    // The catalogue holds the server's copy at the server's head, nothing
    // waits, and the file was never written.
    EXPECT_EQ(b_->sql("PRAGMA integrity_check;"), "ok\n");
    auto adopted = repo::load_project_document_by_key(*b_->repository(), kProject, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(adopted && *adopted);
    EXPECT_EQ((*adopted)->state["name"], "Named on A");
    EXPECT_FALSE(std::filesystem::exists(project_file));

    stand_in_.clear_requests();
    json status = b_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(status["failedChanges"], 0);
    EXPECT_EQ(status["pendingChanges"], 0);
    EXPECT_EQ(server_settings()["state"]["name"], "Named on A");
    EXPECT_EQ(server_settings()["revision"].dump(), server_revision);
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/collab/projects/" + std::string(kProjectText) +
                                               "/documents/project-settings/commits")
                    .empty());
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
    // The window took the server's settings as an unsaved edit.
    EXPECT_EQ(b_->project().project_info.name, "Named on A");
    const auto marks = runtime::block_on([&]() -> runtime::Task<state::DirtyFiles::Marks> {
        co_return co_await b_->window->project.dirty->marks();
    }());
    EXPECT_TRUE(marks.project_header);
    EXPECT_TRUE(marks.meta);
}


// The decision's child run against the catalogue in `data_dir` with the given
// further lines of its task; the child stays until `reached` holds and is
// then killed. False when it ended on its own or never reached that point.
bool kill_decision_child_once(const std::filesystem::path& data_dir, const std::string& task_tail,
                              const std::function<bool()>& reached) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kDecisionChildEnv) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kDecisionChildEnv) + "=" + data_dir.string() + "\n" + task_tail);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=ProjectSyncDecisionChild.Role";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    bool ended_early = false;
    const bool got_there = tavik::test::wait_until_true(
        [&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended_early = true;
                return true;
            }
            return reached();
        },
        std::chrono::seconds(120));
    if (ended_early) return false;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    return got_there;
}

// The same crash on a team project: use-remote took the team's settings into
// the catalogue and was killed before the file was saved. The team's next
// flush puts the catalogue's settings into the window that still shows the
// file's, as an unsaved edit, and sends nothing: no later team settings edit
// can carry the older settings back to the team.
TEST_F(ConflictDecision, ATeamUseRemoteKilledBeforeItsSaveInstallsTheTeamsSettings) {
    catalog_.make_team_owned("team-1");
    stand_in_.put_team_project(test::StandInTeamProject{kProjectText, "team-1", "Canvas", "ready", "", "", "edit"});
    json changed = server_settings();
    changed["state"]["name"] = "Named by the team";
    changed["revision"] = changed["revision"].get<std::uint64_t>() + 1;
    changed["content_hash"] = repo::state_content_hash(changed["state"]).value();
    documents_->put(kProjectText, "project-settings", std::nullopt, changed);
    const std::string server_revision = server_settings()["revision"].dump();
    const std::string file_name = a_->project().project_info.name;
    ASSERT_NE(file_name, "Named by the team");
    // The window holds what the file holds, saved before the decision.
    a_->edit([](types::ProjectState& p) {
        p.project_info.modified_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now() - std::chrono::seconds(5));
    });
    const std::filesystem::path project_file = a_->save_dir / ".tavik" / "project.tavik";
    // The team link written after the commit cannot be read back, so the
    // child never saves; the parent then kills it.
    const std::filesystem::path meta = a_->save_dir / ".tavik" / "meta.json";
    std::string link_text;
    {
        std::ifstream in(meta);
        link_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(meta, std::ios::trunc) << "not a link";
    const auto catalogue_name = [&] {
        auto stored = repo::load_project_document_by_key(*a_->repository(), kProject, DocumentKind::ProjectSettings, "");
        return stored && *stored ? (*stored)->state.value("name", std::string()) : std::string();
    };
    const bool killed = kill_decision_child_once(
        catalog_.data_dir(), stand_in_.base_url() + "\ntok-a\nuse-remote\n" + project_file.string(),
        [&] { return catalogue_name() == "Named by the team"; });
    std::ofstream(meta, std::ios::trunc) << link_text;
    ASSERT_TRUE(killed) << "the child did not reach the commit";

    EXPECT_EQ(a_->sql("PRAGMA integrity_check;"), "ok\n");
    EXPECT_FALSE(std::filesystem::exists(project_file));
    EXPECT_EQ(a_->project().project_info.name, file_name);

    stand_in_.clear_requests();
    json status = a_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(status["pendingChanges"], 0) << status.dump();
    EXPECT_EQ(a_->project().project_info.name, "Named by the team");
    const auto marks = runtime::block_on([&]() -> runtime::Task<state::DirtyFiles::Marks> {
        co_return co_await a_->window->project.dirty->marks();
    }());
    EXPECT_TRUE(marks.project_header);
    EXPECT_TRUE(marks.meta);
    EXPECT_EQ(catalogue_name(), "Named by the team");
    EXPECT_EQ(server_settings()["revision"].dump(), server_revision);
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/collab/projects/" + std::string(kProjectText) +
                                               "/documents/project-settings/commits")
                    .empty());
    EXPECT_EQ(a_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
}

// A waiting workspace commit made under another account of this server,
// while the server holds a verified recreation of the workspace: the
// decision settles it like any other recreation, taking that commit over,
// both when the recreation holds the local work (use-remote) and when it
// holds other content (keep-local sends the local work onto it).
TEST_F(ConflictDecision, AnotherAccountsWaitingCommitFollowsAVerifiedRecreation) {
    struct Case {
        std::string strategy;
        bool recreation_holds_local_work;
        std::string server_title_after;
    };
    const std::vector<Case> cases = {{"use-remote", true, "Moodboard"}, {"keep-local", false, "Moodboard"}};
    for (const Case& c : cases) catalog_.add_workspace("ws-other-" + c.strategy, 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strategy);
        const std::string key = "ws-other-" + c.strategy;
        server::AccountBearer other = bearer_;
        other.user_id = "acct-before";
        auto queued = project_sync_queue::queue_current_ai_workspace(b_->repository(), other, kProject,
                                                                     b_->workspace(key), 0, "canvas-workspace.edited");
        ASSERT_TRUE(queued) << queued.error().to_string();
        ASSERT_EQ(b_->sql("SELECT status, last_error, account_id FROM project_sync_outbox;"),
                  "failed|account-mismatch|acct-before\n");
        const json old = server_workspace(key);
        json state = project_workspaces_projection::project_sync_workspace_document(b_->workspace(key).state).value();
        if (!c.recreation_holds_local_work) state["title"] = "Made again on A";
        const std::string fresh = utils::Uuid::v4().to_string();
        documents_->put(kProjectText, "canvas-workspace", key,
                        {{"document_id", fresh},
                         {"replaces_document_id", old["document_id"]},
                         {"revision", 0},
                         {"schema_version", 4},
                         {"state", state},
                         {"content_hash", repo::state_content_hash(state).value()}});

        json status = b_->decide(c.strategy);
        EXPECT_FALSE(status.contains("error")) << status.dump();
        EXPECT_TRUE(status.value("documentsChanged", false)) << status.dump();
        EXPECT_EQ(b_->workspace(key).document_id.to_string(), fresh);
        EXPECT_EQ(b_->workspace(key).state["title"], c.server_title_after);
        EXPECT_EQ(server_workspace(key)["state"]["title"], c.server_title_after);
        EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
    }
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_conflict
