// The save-on-edit checkpoint: nothing to record without a project id or
// for a local-only project; a synced project's journal entries become one
// revision of its timeline document, which the live sync then owes the
// server, and the journal lets go of them.

#include "persistence/sync/project_sync_timeline_checkpoint.hpp"

#include <gtest/gtest.h>

#include "../../ipc/ipc_test_support.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"
#include "persistence/sync/project_sync_timeline_pending.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/timeline_action.hpp"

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

TEST_F(TimelineCheckpoint, ASyncedProjectsJournalEntriesBecomeOneRevisionTheSyncOwesTheServer) {
    give_window_the_id();
    auto shared = catalog.repository();
    ASSERT_TRUE(shared);
    repo::SqliteProjectSync sync(*shared);
    ASSERT_TRUE(sync.set_project_sync_mode(kId, repo::ProjectSyncMode::synced("account-1"),
                                           std::string_view("https://server.example")));
    // Nothing pending: no revision is made.
    const std::string before = timeline_revisions();
    ASSERT_TRUE(checkpoint());
    EXPECT_EQ(timeline_revisions(), before);

    const utils::Uuid sequence = project.sequences.front().id;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live = co_await window->project.project.write();
        live->sequences.front().name = "Cut 2";
        window->project.timeline_journal()->push(*live, sequence, state::timeline_action::Rename{"Cut 2"});
    }());
    auto done = checkpoint();
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_NE(timeline_revisions().find("|timeline-checkpoint"), std::string::npos) << timeline_revisions();
    EXPECT_TRUE(window->project.timeline_journal()->empty());

    auto owed = project_sync_timeline_pending::saved_intents(catalog, kId, 0);
    ASSERT_TRUE(owed) << owed.error();
    ASSERT_EQ(owed->edits.size(), 1u);
    EXPECT_EQ(owed->edits[0].sequence_id, sequence);
    EXPECT_EQ(owed->edits[0].action.kind(), "Rename");
    // A second checkpoint without new entries records nothing more.
    const std::string after = timeline_revisions();
    ASSERT_TRUE(checkpoint());
    EXPECT_EQ(timeline_revisions(), after);
}

}  // namespace
}  // namespace tavik::commands::project
