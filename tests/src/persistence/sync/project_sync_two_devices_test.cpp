// Two devices of one account, each with its own catalogue, window and
// client, meeting at one stand-in: what one flushes the other's flush takes
// into its catalogue and its open project.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_flush.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;

// One device: its catalogue with the project registered and synced, its
// open window and its signed-in client.
struct Device {
    Device(platform::AppHandle& app, state::LocalProjectCatalog catalog, std::shared_ptr<server::TavikServerClient> c,
           const std::string& origin)
        : app(app), catalog(std::move(catalog)), client(std::move(c)) {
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
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await window->project.project.write();
            project->project_info.name = name;
        }());
    }

    platform::AppHandle& app;
    state::LocalProjectCatalog catalog;
    std::shared_ptr<server::TavikServerClient> client;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(window);
};

class TwoDevices : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        a_ = std::make_unique<Device>(app_, catalog_.catalog(), client_, bearer_.base_url);

        auto b_catalog = state::LocalProjectCatalog::initialize(b_scratch_.path() / "data");
        auto b_repository = b_catalog.repository();
        ASSERT_TRUE(b_repository) << b_repository.error();
        types::project_model::ProjectRecord record;
        record.id = kProject;
        record.display_name = "Canvas";
        record.created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        record.modified_at = record.created_at;
        std::filesystem::create_directories(b_scratch_.path() / "project");
        ASSERT_TRUE((*b_repository)->register_project(record, b_scratch_.path() / "project"));
        auto b_client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(b_client);
        auto shared = std::make_shared<server::TavikServerClient>(std::move(*b_client));
        shared->set_access_token("tok-a");
        ASSERT_TRUE(b_app_.managed().manage(shared));
        b_ = std::make_unique<Device>(b_app_, b_catalog, shared, bearer_.base_url);
    }

    test::ScratchDir b_scratch_{"sync-device-b"};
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

}  // namespace
}  // namespace tavik::commands::project::project_sync
