// Bin directories brought in line with the bins on a real folder: created,
// moved, merged and removed, and put back when a move fails.

#include "persistence/folder_dirs_reconcile.hpp"

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"
#include "src/commands/project/media_folder_ids.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

using folder_testing::bin;
using folder_testing::uid;

// Bin directories on a real folder; the audit lines are the log's own.
class ReconcileFolderDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "p";
        fs::create_directories(root_);
    }
    void file(const fs::path& relative, const std::string& bytes) { window_testing::write_file(root_ / relative, bytes); }
    std::vector<FolderMove> ok(const std::vector<types::MediaFolder>& before,
                               const std::vector<types::MediaFolder>& after) {
        auto moved = reconcile_folder_dirs(root_, before, after);
        EXPECT_TRUE(moved) << moved.error().to_string();
        return moved ? *moved : std::vector<FolderMove>{};
    }
    FolderMove pair(const fs::path& a, const fs::path& b) { return {root_ / a, root_ / b}; }
    test::ScratchDir scratch_{"reconcile"};
    fs::path root_;
};

TEST_F(ReconcileFolderDirs, CreatesMovesParentsFirstAndKeepsUnchangedTrees) {
    const std::vector<types::MediaFolder> tree = {bin(1, "A"), bin(2, "B", 1)};
    EXPECT_TRUE(ok({}, tree).empty());
    EXPECT_TRUE(fs::is_directory(root_ / "A/B"));
    EXPECT_TRUE(ok(tree, tree).empty());
    file("A/B/clip.mov", "x");

    // Parent and child renamed: the parent moves first, the child is found below its new place.
    const auto moved = ok(tree, {bin(1, "A2"), bin(2, "B2", 1)});
    EXPECT_EQ(moved, (std::vector{pair("A", "A2"), pair("A2/B", "A2/B2")}));
    EXPECT_EQ(window_testing::read_file(root_ / "A2/B2/clip.mov"), "x");
    EXPECT_FALSE(fs::exists(root_ / "A"));

    // A bin whose directory is missing gets a new one; nothing is answered for it.
    EXPECT_TRUE(ok({bin(3, "Ghost")}, {bin(3, "Real")}).empty());
    EXPECT_TRUE(fs::is_directory(root_ / "Real"));
}

TEST_F(ReconcileFolderDirs, MergesIntoAnExistingDirectoryWithoutReplacing) {
    file("Old/same.mov", "same bytes");
    file("Old/other.mov", "new version");
    file("Old/Sub/deep.mov", "deep");
    file("Clips/same.mov", "same bytes");
    file("Clips/other.mov", "old version");
    file("Clips/Sub/keep.mov", "keep");
    const auto moved = ok({bin(1, "Old")}, {bin(1, "Clips")});

    EXPECT_EQ(window_testing::read_file(root_ / "Clips/other.mov"), "old version");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/other (2).mov"), "new version");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/Sub/deep.mov"), "deep");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/same.mov"), "same bytes");
    EXPECT_FALSE(fs::exists(root_ / "Old/same.mov"));
    // The merged subdirectory stays (empty), so its parent stays too.
    EXPECT_TRUE(fs::is_directory(root_ / "Old/Sub"));
    EXPECT_TRUE(fs::is_empty(root_ / "Old/Sub"));

    std::set<FolderMove> got(moved.begin(), moved.end());
    EXPECT_EQ(got, (std::set{pair("Old/other.mov", "Clips/other (2).mov"), pair("Old/Sub/deep.mov", "Clips/Sub/deep.mov"),
                             pair("Old/same.mov", "Clips/same.mov")}));
    EXPECT_EQ(moved.back(), pair("Old/same.mov", "Clips/same.mov"));  // duplicates come after the moves
}

TEST_F(ReconcileFolderDirs, EmptiedMergeSourcesAndRemovedBinsGo) {
    file("Old/a.mov", "a");
    fs::create_directories(root_ / "New");
    ok({bin(1, "Old")}, {bin(1, "New")});
    EXPECT_FALSE(fs::exists(root_ / "Old"));

    // Removed nested bins: the child first, so the emptied parent goes too;
    // a directory that still holds files stays.
    fs::create_directories(root_ / "P/C");
    file("Full/kept.mov", "k");
    EXPECT_TRUE(ok({bin(5, "P"), bin(6, "C", 5), bin(7, "Full")}, {}).empty());
    EXPECT_FALSE(fs::exists(root_ / "P"));
    EXPECT_EQ(window_testing::read_file(root_ / "Full/kept.mov"), "k");
}

TEST_F(ReconcileFolderDirs, AFailedMoveIsRolledBackNewestFirst) {
    for (const char* dir : {"A", "B", "C"}) fs::create_directories(root_ / dir);
    file("A/a.mov", "a");
    file("D", "a file where a bin directory should go");
    auto failed = reconcile_folder_dirs(root_, {bin(1, "A"), bin(2, "B"), bin(3, "C")},
                                        {bin(1, "A2"), bin(2, "B2"), bin(3, "D")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: move bin directory: File exists (os error 17)");
    EXPECT_EQ(window_testing::read_file(root_ / "A/a.mov"), "a");
    EXPECT_TRUE(fs::is_directory(root_ / "B"));
    EXPECT_FALSE(fs::exists(root_ / "A2"));
    EXPECT_FALSE(fs::exists(root_ / "B2"));
}

TEST_F(ReconcileFolderDirs, RollbackStopsAtAnOccupiedOldPlace) {
    for (const char* dir : {"A", "Y", "C"}) fs::create_directories(root_ / dir);
    file("D", "blocks the last move");
    // A moves away, then Y moves below a new bin named A, whose parent
    // directory now occupies A's old place.
    auto failed = reconcile_folder_dirs(root_, {bin(1, "A"), bin(2, "Y"), bin(3, "C")},
                                        {bin(1, "A2"), bin(5, "A"), bin(2, "sub", 5), bin(3, "D")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "IO error: IO error: move bin directory: File exists (os error 17); cannot restore occupied path " +
                  (root_ / "A").string());
    EXPECT_TRUE(fs::is_directory(root_ / "Y"));  // walked back before the stop
    EXPECT_TRUE(fs::is_directory(root_ / "A2"));  // not walked: stays moved
}

TEST_F(ReconcileFolderDirs, UnknownParentChangesNothing) {
    auto refused = reconcile_folder_dirs(root_, {}, {bin(1, "A"), bin(2, "B", 42)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Edit rejected: bin folder " + uid(42).to_string() + " not found");
    EXPECT_TRUE(fs::is_empty(root_));
}

}  // namespace
}  // namespace tavik::commands::project
