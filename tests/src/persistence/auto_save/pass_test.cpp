// One auto-save pass: a snapshot of a changed workspace whose media index
// comes from memory (with assets only the disk still has carried into it),
// nothing for a workspace without dirty marks, an error for a busy folder,
// a pause for a damaged entry, three snapshots kept, and the copy beside a
// legacy file. The live files, the unsaved flag and the marks stay.

#include "persistence/auto_save/pass.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "src/commands/project/workspace_fixture.hpp"
#include "bridge/project_workspace_files.hpp"
#include "state/auto_save/snapshot.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;
using project::testing::read_file;
using project::testing::write_file;

void write_workspace(const types::ProjectState& project, const fs::path& root) {
    auto set = bridge::project_to_workspace_files(project, root);
    ASSERT_TRUE(set) << set.error().display();
    for (const auto& [path, text] : bridge::print_workspace_files(*set)) write_file(path, text);
}

class AutoSavePass : public ::testing::Test {
protected:
    void SetUp() override {
        // On disk: sources 0 to 3. In memory: 0 to 2 and a new source 4.
        write_workspace(project::testing::second_version(root_), root_);
        types::ProjectState memory = project::testing::first_version(root_);
        memory.media_items.push_back(project::testing::source_item(root_, 4));
        memory.is_dirty = true;
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            {
                auto live = co_await s.project.project.write();
                *live = std::move(p);
            }
            co_await s.project.install_storage_mode(state::app::ProjectStorageMode::SplitWorkspace);
            co_await s.project.dirty->mark_media_index();
        }(*state_, std::move(memory)));
        live_index_ = read_file(index_);
    }

    Result<AutoSaveOutcome> pass() { return runtime::block_on(perform_auto_save(*state_)); }
    std::vector<fs::path> snapshots() {
        auto listed = runtime::block_on(list_snapshots(root_));
        EXPECT_TRUE(listed) << listed.error().to_string();
        return listed ? *listed : std::vector<fs::path>{};
    }
    bool timed() { return state_->project.auto_save.last_saved_at.try_lock()->has_value(); }
    bool dirty() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
            auto live = co_await s.project.project.read();
            co_return live->is_dirty;
        }(*state_));
    }

    test::ScratchDir dir_{"auto-save-pass"};
    fs::path root_ = dir_.path() / "film";
    fs::path index_ = root_ / ".tavik" / "media" / "index.tavik";
    std::string live_index_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
};

TEST_F(AutoSavePass, AChangedWorkspaceGetsASnapshotWithTheIndexFromMemory) {
    auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, AutoSaveOutcome{AutoSaveSaved{}});
    const auto taken = snapshots();
    ASSERT_EQ(taken.size(), 1u);
    const std::string copied = read_file(taken[0] / "media" / "index.tavik");
    EXPECT_NE(copied.find("clip_4.mov"), std::string::npos) << "rendered from memory:\n" << copied;
    EXPECT_NE(copied.find("clip_3.mov"), std::string::npos) << "carried from the disk copy:\n" << copied;
    EXPECT_TRUE(fs::exists(taken[0] / "project.tavik"));

    EXPECT_EQ(read_file(index_), live_index_) << "the live index is never written";
    EXPECT_TRUE(dirty());
    EXPECT_TRUE(runtime::block_on(state_->project.dirty->marks()).media_index);
    EXPECT_TRUE(timed());
}

TEST_F(AutoSavePass, AWorkspaceWithoutDirtyMarksIsSkippedButCountsAsSaved) {
    runtime::block_on(state_->project.dirty->clear());
    EXPECT_EQ(*pass(), AutoSaveOutcome{AutoSaveSkipped{}});
    EXPECT_FALSE(fs::exists(root_ / ".tavik" / "autosave"));
    EXPECT_TRUE(timed());
}

TEST_F(AutoSavePass, ABusyFolderFailsThePassWithoutASnapshot) {
    auto held = project::try_workspace_lifecycle_lock(root_);
    ASSERT_TRUE(held && *held);
    auto outcome = pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "Edit rejected: This Tavik process is updating this project. Wait for the current operation to "
              "finish, then try again.");
    EXPECT_FALSE(fs::exists(root_ / ".tavik" / "autosave"));
    EXPECT_FALSE(timed());
}

TEST_F(AutoSavePass, ADamagedEntryPausesAndLeavesTheSnapshotsAlone) {
    ASSERT_TRUE(pass());
    const auto before = snapshots();
    write_file(root_ / ".tavik" / "project.tavik", "project { this is not a project");
    state_->project.auto_save.last_saved_at.try_lock()->reset();

    auto outcome = pass();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const auto* paused = std::get_if<AutoSavePaused>(&*outcome);
    ASSERT_NE(paused, nullptr);
    EXPECT_TRUE(paused->message.starts_with(kSnapshotRefusalPrefix)) << paused->message;
    EXPECT_GT(paused->message.size(), kSnapshotRefusalPrefix.size());
    EXPECT_EQ(snapshots(), before);
    EXPECT_FALSE(timed());
}

TEST_F(AutoSavePass, FourPassesKeepTheThreeNewestSnapshots) {
    std::vector<fs::path> all;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pass());
        for (const fs::path& s : snapshots()) {
            if (std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
        }
    }
    ASSERT_EQ(all.size(), 4u);
    std::sort(all.begin(), all.end());
    auto kept = snapshots();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, std::vector<fs::path>(all.begin() + 1, all.end()));
}

TEST_F(AutoSavePass, NothingChangedOrNoPathIsSkippedWithoutATime) {
    log::Capture logged;
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto live = co_await s.project.project.write();
        live->is_dirty = false;
    }(*state_));
    EXPECT_EQ(*pass(), AutoSaveOutcome{AutoSaveSkipped{}});
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto live = co_await s.project.project.write();
        live->is_dirty = true;
        live->project_info.file_path.reset();
    }(*state_));
    EXPECT_EQ(*pass(), AutoSaveOutcome{AutoSaveSkipped{}});
    std::size_t skipped = 0;
    for (const log::Record& r : logged.records()) skipped += r.message == "Auto-save skipped: no project path";
    EXPECT_EQ(skipped, 1u);
    EXPECT_FALSE(timed());
    EXPECT_FALSE(fs::exists(root_ / ".tavik" / "autosave"));
}

TEST_F(AutoSavePass, ALegacyProjectGetsItsCopyBesideTheFile) {
    const fs::path file = dir_.path() / "cut.tavik";
    write_file(file, "the live project");
    runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
        auto live = co_await s.project.project.write();
        live->project_info.file_path = std::move(path);
    }(*state_, file.string()));
    EXPECT_EQ(*pass(), AutoSaveOutcome{AutoSaveSaved{}});
    EXPECT_NE(read_file(dir_.path() / "cut.tavik.autosave").find("clip_4.mov"), std::string::npos);
    EXPECT_EQ(read_file(file), "the live project");
    EXPECT_TRUE(dirty());
    EXPECT_TRUE(timed());
}

}  // namespace
}  // namespace tavik::commands::auto_save
