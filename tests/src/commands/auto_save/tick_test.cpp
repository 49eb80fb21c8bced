// A loop tick over a registered workspace: the catalogue gets the changed
// timeline as a "timeline-autosaved" revision before the pass takes its
// snapshot, and a failed recording skips the pass.

#include "persistence/auto_save/loop.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "../../ipc/ipc_test_support.hpp"
#include "../project/save_catalog_fixture.hpp"
#include "../project/workspace_fixture.hpp"
#include "bridge/project_workspace_files.hpp"
#include "state/auto_save/snapshot.hpp"
#include "state/local_project_catalog.hpp"
#include "support/scoped_env.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;

class AutoSaveTick : public project::testing::SaveCatalogFixture {
protected:
    void SetUp() override {
        SaveCatalogFixture::SetUp();
        project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        auto set = bridge::project_to_workspace_files(project, root);
        ASSERT_TRUE(set) << set.error().display();
        for (const auto& [path, text] : bridge::print_workspace_files(*set)) project::testing::write_file(path, text);
        types::ProjectState edited = project;
        edited.sequences[0].name = "Renamed in memory";
        edited.is_dirty = true;
        const utils::Uuid sequence = edited.sequences[0].id;
        runtime::block_on([](state::app::AppState& s, types::ProjectState p, utils::Uuid seq) -> runtime::Task<void> {
            {
                auto live = co_await s.project.project.write();
                *live = std::move(p);
            }
            {
                auto id = co_await s.project.project_id.write();
                *id = kId;
            }
            co_await s.project.install_storage_mode(state::app::ProjectStorageMode::SplitWorkspace);
            co_await s.project.dirty->mark_sequence(seq);
        }(*window, std::move(edited), sequence));
    }
    std::size_t snapshot_count() { return runtime::block_on(list_snapshots(root))->size(); }

    ipc::testing::FakeApp app;
};

TEST_F(AutoSaveTick, TheChangedTimelineIsRecordedBeforeTheSnapshot) {
    app.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog));
    auto outcome = runtime::block_on(perform_auto_save_for_app(app, *window));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, AutoSaveOutcome{AutoSaveSaved{}});
    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-autosaved\n");
    EXPECT_EQ(snapshot_count(), 1u);
}

TEST_F(AutoSaveTick, AFailedRecordingSkipsThePass) {
    app.managed().manage(
        std::make_shared<state::LocalProjectCatalogSlot>(state::LocalProjectCatalog::unavailable("disk on fire")));
    // Under a regular file no data folder can be made: no recovery either.
    test::ScopedEnv data("XDG_DATA_HOME", (root / ".tavik" / "project.tavik").string());
    auto outcome = runtime::block_on(perform_auto_save_for_app(app, *window));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().to_string().find("disk on fire"), std::string::npos) << outcome.error().to_string();
    EXPECT_EQ(timeline_revisions(), "0|\n");
    EXPECT_FALSE(fs::exists(root / ".tavik" / "autosave"));
}

}  // namespace
}  // namespace tavik::commands::auto_save
