// The save-on-edit checkpoint: nothing to record without a project id or
// for a local-only project; a synced project's checkpoint fails (its edits
// stay pending) until the live timeline sync can record it.

#include "persistence/sync/project_sync_timeline_checkpoint.hpp"

#include <gtest/gtest.h>

#include "../../ipc/ipc_test_support.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project {
namespace {

namespace repo = state::local_project_repository;

class TimelineCheckpoint : public testing::SaveCatalogFixture {
protected:
    void SetUp() override {
        SaveCatalogFixture::SetUp();
        app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    }
    Result<void> checkpoint() {
        return runtime::block_on(project_sync_timeline_checkpoint::checkpoint(app, *window));
    }
    void give_window_the_id() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto id = co_await s.project.project_id.write();
            *id = kId;
        }(*window));
    }

    ipc::testing::FakeApp app;
};

TEST_F(TimelineCheckpoint, WithoutAnIdOrForALocalOnlyProjectThereIsNothingToRecord) {
    EXPECT_TRUE(checkpoint());
    give_window_the_id();
    EXPECT_TRUE(checkpoint());
}

TEST_F(TimelineCheckpoint, ASyncedProjectsCheckpointFailsSoItIsTriedAgain) {
    give_window_the_id();
    auto shared = catalog.repository();
    ASSERT_TRUE(shared);
    repo::SqliteProjectSync sync(*shared);
    ASSERT_TRUE(sync.set_project_sync_mode(kId, repo::ProjectSyncMode::synced("account-1"),
                                           std::string_view("https://server.example")));
    auto done = checkpoint();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(),
              "Internal error: " + std::string(project_sync_timeline_checkpoint::kCheckpointNotBuilt));
}

}  // namespace
}  // namespace tavik::commands::project
