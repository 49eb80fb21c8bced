// Two devices of one account, each with its own catalogue, window and
// client, meeting at one stand-in: what one flushes the other's flush takes
// into its catalogue and its open project.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_flush.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;

// One device: its catalogue with the project registered and synced, its
// open window and its signed-in client.
struct Device {
    Device(platform::AppHandle& app, const canvas_history_testing::CanvasHistoryCatalog& history,
           std::shared_ptr<server::TavikServerClient> c, const std::string& origin)
        : app(app), catalog(history.catalog()), data_dir(history.data_dir()), client(std::move(c)) {
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(this->catalog));
        state::manage_project_sessions(app.managed(), sessions);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window->project.project_id.write();
            *slot = kProject;
        }());
        auto set = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), origin);
        EXPECT_TRUE(set) << set.error().to_string();
    }
    repo::SqliteProjectSync sync() const { return repo::SqliteProjectSync(catalog.repository().value()); }
    json flush() {
        auto status = runtime::block_on(flush_project_sync_inner(app, *window, *client));
        EXPECT_TRUE(status) << status.error().to_string();
        return status ? to_json(*status) : json();
    }
    std::string project_name() {
        return runtime::block_on([&]() -> runtime::Task<std::string> {
            auto project = co_await window->project.project.read();
            co_return project->project_info.name;
        }());
    }
    void rename(const std::string& name) {
        edit([&](types::ProjectState& p) { p.project_info.name = name; });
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
    std::string sql(const std::string& statement) const {
        return tavik::test::sqlite_cli(data_dir / "projects.sqlite3", statement).value_or("(sqlite3 failed)");
    }

    platform::AppHandle& app;
    state::LocalProjectCatalog catalog;
    std::filesystem::path data_dir;
    std::shared_ptr<server::TavikServerClient> client;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

class TwoDevices : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        a_ = std::make_unique<Device>(app_, catalog_, client_, bearer_.base_url);
        auto b_client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(b_client);
        auto shared = std::make_shared<server::TavikServerClient>(std::move(*b_client));
        shared->set_access_token("tok-a");
        ASSERT_TRUE(b_app_.managed().manage(shared));
        b_ = std::make_unique<Device>(b_app_, b_catalog_, shared, bearer_.base_url);
    }

    canvas_history_testing::CanvasHistoryCatalog b_catalog_{"sync-device-b"};
    ipc::testing::FakeApp b_app_;
    std::unique_ptr<Device> a_;
    std::unique_ptr<Device> b_;
};

TEST_F(TwoDevices, ASettingsEditOnOneReachesTheOthersOpenProject) {
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_EQ(b_->flush()["mode"], "synced");

    a_->rename("Edited on A");
    EXPECT_EQ(a_->flush()["mode"], "synced");
    const json status = b_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_TRUE(status["documentsChanged"].get<bool>());
    EXPECT_EQ(b_->project_name(), "Edited on A");
    ASSERT_FALSE(b_app_.emitted().empty());
    EXPECT_EQ(b_app_.emitted().back().payload, status);

    // Agreed again: neither side has anything to send.
    const std::size_t commits = documents_->applied_commits().size();
    EXPECT_FALSE(a_->flush()["documentsChanged"].get<bool>());
    EXPECT_FALSE(b_->flush()["documentsChanged"].get<bool>());
    EXPECT_EQ(documents_->applied_commits().size(), commits);
}

TEST_F(TwoDevices, AWorkspaceMadeOnOneIsCreatedOnTheOther) {
    catalog_.add_workspace("ws-a", 0);
    EXPECT_EQ(a_->flush()["mode"], "synced");
    const json status = b_->flush();
    EXPECT_TRUE(status["documentsChanged"].get<bool>()) << status.dump();
    auto on_b = repo::load_project_document_by_key(*b_->catalog.repository().value(), kProject,
                                                   DocumentKind::CanvasWorkspace, "ws-a");
    ASSERT_TRUE(on_b && *on_b);
    EXPECT_EQ((*on_b)->state["workspaceId"], "ws-a");
    EXPECT_EQ((*on_b)->document_id, local(DocumentKind::CanvasWorkspace, "ws-a").document_id);
}

TEST_F(TwoDevices, BothEditingTheSettingsMergeWhereTheyCanElseConflict) {
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");

    // Different fields: the second to flush merges from the agreed copy and
    // both end with both edits.
    a_->rename("Named on A");
    b_->edit([](types::ProjectState& p) { p.project_settings.default_fps = 50.0; });
    EXPECT_EQ(a_->flush()["mode"], "synced");
    json status = b_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(b_->project_name(), "Named on A");
    EXPECT_EQ(b_->project().project_settings.default_fps, 50.0);
    status = a_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(a_->project().project_settings.default_fps, 50.0);
    EXPECT_EQ(a_->project_name(), "Named on A");
    const json server = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(server["state"]["name"], "Named on A") << server.dump();
    EXPECT_EQ(server["content_hash"], local(DocumentKind::ProjectSettings, "").content_hash);

    // The same field both ways: the later save wins (this device's, as
    // every local edit here is later than the stand-in's clock), and the
    // other takes it on its next flush.
    a_->rename("A's title");
    b_->rename("B's title");
    EXPECT_EQ(a_->flush()["mode"], "synced");
    status = b_->flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(documents_->document(kProjectText, "project-settings", std::nullopt)["state"]["name"], "B's title");
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_EQ(a_->project_name(), "B's title");
    EXPECT_EQ(b_->project_name(), "B's title");
    for (Device* device : {a_.get(), b_.get()}) {
        EXPECT_EQ(device->sql("SELECT count(*) FROM project_sync_outbox;"), "0\n");
    }
}

// A deletion is never taken silently: the other device keeps its copy,
// edited or not, as a conflict for the user to settle, and the server holds
// nothing again until then.
TEST_F(TwoDevices, AWorkspaceDeletedOnOneIsKeptOnTheOtherAsAConflict) {
    catalog_.add_workspace("ws-d", 0);
    catalog_.add_workspace("ws-e", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");

    for (const char* key : {"ws-d", "ws-e"}) {
        const auto on_a = local(DocumentKind::CanvasWorkspace, key);
        auto deleted = a_->sync().delete_keyed_document_with_sync_deletion(kProject, DocumentKind::CanvasWorkspace,
                                                                          key, on_a.revision, utils::Uuid::v4());
        ASSERT_TRUE(deleted) << deleted.error().to_string();
    }
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_TRUE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-d")).is_null());
    EXPECT_TRUE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-e")).is_null());
    EXPECT_EQ(a_->sql("SELECT count(*) FROM project_sync_deletions;"), "0\n");

    // B edited ws-d before it heard of the deletion; ws-e it left alone.
    auto b_copy = repo::load_project_document_by_key(*b_->catalog.repository().value(), kProject,
                                                     DocumentKind::CanvasWorkspace, "ws-d");
    ASSERT_TRUE(b_copy && *b_copy);
    b_catalog_.commit((*b_copy)->document_id, (*b_copy)->revision.value,
                      canvas_history_testing::workspace_document("ws-d", "Kept on B", {"p1"}, 3));
    for (int run = 0; run < 2; ++run) {
        const json status = b_->flush();
        EXPECT_EQ(status["mode"], "conflict") << status.dump();
        EXPECT_EQ(status["failedChanges"], 2) << status.dump();
    }
    EXPECT_EQ(b_->sql("SELECT d.logical_key, o.status, o.last_error, "
                      "json_extract(o.payload_json, '$.operations[0].payload.kind') FROM project_sync_outbox o "
                      "JOIN documents d ON d.id = o.document_id ORDER BY d.logical_key;"),
              "ws-d|failed|conflict|canvas-workspace.remote-deleted-conflict\n"
              "ws-e|failed|conflict|canvas-workspace.remote-deleted-conflict\n");
    auto kept = repo::load_project_document_by_key(*b_->catalog.repository().value(), kProject,
                                                   DocumentKind::CanvasWorkspace, "ws-d");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->state["title"], "Kept on B");
    EXPECT_TRUE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-d")).is_null());

    // A hears nothing back and stays as it was.
    EXPECT_EQ(a_->flush()["mode"], "synced");
    EXPECT_EQ(a_->sql("SELECT count(*) FROM documents WHERE logical_key IN ('ws-d', 'ws-e');"), "0\n");
}

// Another device settled a deletion by recreating the workspace under its
// new id: the device still holding the old id checks the server's proof and
// carries on under the new one; with other content it keeps a conflict.
TEST_F(TwoDevices, AWorkspaceRecreatedElsewhereIsAdoptedUnderItsNewId) {
    catalog_.add_workspace("ws-same", 0);
    catalog_.add_workspace("ws-other", 0);
    ASSERT_EQ(a_->flush()["mode"], "synced");
    ASSERT_EQ(b_->flush()["mode"], "synced");

    for (const char* key : {"ws-same", "ws-other"}) {
        const json old = documents_->document(kProjectText, "canvas-workspace", std::string(key));
        ASSERT_FALSE(old.is_null());
        // The recreating device sends the work as B holds it, or other work.
        auto held = repo::load_project_document_by_key(*b_->catalog.repository().value(), kProject,
                                                       DocumentKind::CanvasWorkspace, key);
        ASSERT_TRUE(held && *held);
        json state = project_workspaces_projection::project_sync_workspace_document((*held)->state).value();
        if (std::string(key) == "ws-other") state["title"] = "Recreated with other content";
        const std::string fresh = utils::Uuid::v4().to_string();
        documents_->put(kProjectText, "canvas-workspace", std::string(key),
                        {{"document_id", fresh},
                         {"replaces_document_id", old["document_id"]},
                         {"revision", 0},
                         {"schema_version", 4},
                         {"state", state},
                         {"content_hash", repo::state_content_hash(state).value()}});
    }
    const json status = b_->flush();
    const auto on_b = [&](const char* key) {
        auto loaded = repo::load_project_document_by_key(*b_->catalog.repository().value(), kProject,
                                                         DocumentKind::CanvasWorkspace, key);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : repo::DocumentSnapshot{};
    };
    const json same = documents_->document(kProjectText, "canvas-workspace", std::string("ws-same"));
    EXPECT_EQ(on_b("ws-same").document_id.to_string(), same["document_id"]);
    const json other = documents_->document(kProjectText, "canvas-workspace", std::string("ws-other"));
    EXPECT_EQ(on_b("ws-other").document_id.to_string(), other["document_id"]);
    EXPECT_EQ(status["mode"], "conflict") << status.dump();
    EXPECT_EQ(b_->sql("SELECT d.logical_key, o.last_error, "
                      "json_extract(o.payload_json, '$.operations[0].payload.kind') FROM project_sync_outbox o "
                      "JOIN documents d ON d.id = o.document_id;"),
              "ws-other|conflict|canvas-workspace.generation-conflict\n");
    EXPECT_EQ(b_->sql("SELECT count(*) FROM project_sync_heads h JOIN documents d ON d.id = h.document_id "
                      "WHERE d.logical_key = 'ws-same' AND h.remote_revision_number = 0;"),
              "1\n");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
