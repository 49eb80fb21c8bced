#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "src/state/git_repo/store_fixture.hpp"

namespace tavik::test {
namespace {

namespace fs = std::filesystem;
using state::CommitKind;

// What a writer killed inside a commit leaves: the branch's ref lock, the
// reflog's, the index's.
void plant_locks(const fs::path& git_dir, const std::string& branch) {
    for (const fs::path& lock : {git_dir / "refs" / "heads" / (branch + ".lock"), git_dir / "logs" / "HEAD.lock",
                                 git_dir / "index.lock"}) {
        std::ofstream(lock) << "0000000000000000000000000000000000000000\n";
    }
}

TEST_F(GitStoreTest, LocksLeftByAKilledWriterAreRemovedBeforeTheNextCommit) {
    auto store = open();
    ASSERT_TRUE(store);
    const fs::path git_dir = dir() / ".git";
    plant_locks(git_dir, store->main_branch());

    write("project.tavik", "after the kill\n");
    auto commit = store->commit_changes("Save", CommitKind::UserEdit);
    ASSERT_TRUE(commit) << commit.error().to_string();
    ASSERT_TRUE(*commit);
    EXPECT_EQ(git_line("show HEAD:project.tavik"), "after the kill");
    // An amend writes the reflog fold too.
    plant_locks(git_dir, store->main_branch());
    write("project.tavik", "amended\n");
    auto amended = store->amend_last("Save");
    ASSERT_TRUE(amended) << amended.error().to_string();
    EXPECT_EQ(git_line("rev-list --count HEAD"), "2");

    EXPECT_FALSE(fs::exists(git_dir / "logs" / "HEAD.lock"));
    EXPECT_FALSE(fs::exists(git_dir / "index.lock"));
    EXPECT_FALSE(fs::exists(git_dir / "refs" / "heads" / (store->main_branch() + ".lock")));
    expect_fsck_clean();
}

TEST_F(GitStoreTest, LocksLeftByAKilledWriterAreRemovedWhenTheStoreOpens) {
    ASSERT_TRUE(open());
    plant_locks(dir() / ".git", git_line("branch --show-current"));
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(fs::exists(dir() / ".git" / "logs" / "HEAD.lock"));
    EXPECT_FALSE(fs::exists(dir() / ".git" / "index.lock"));
}

TEST_F(GitStoreTest, ALockFileIsKeptWhileTheProjectsLockIsHeld) {
    auto store = open();
    ASSERT_TRUE(store);
    const fs::path ref_lock = dir() / ".git" / "refs" / "heads" / (store->main_branch() + ".lock");
    std::ofstream(ref_lock) << "in use\n";
    write("project.tavik", "p\n");
    {
        // The holder may be inside a commit right now: its lock file stays.
        auto held = commands::project::acquire_workspace_lifecycle_lock(root());
        ASSERT_TRUE(held);
        EXPECT_FALSE(store->commit_changes("Save", CommitKind::UserEdit));
        EXPECT_TRUE(fs::exists(ref_lock));
    }
    EXPECT_TRUE(store->commit_changes("Save", CommitKind::UserEdit).value());
    EXPECT_FALSE(fs::exists(ref_lock));
}

}  // namespace
}  // namespace tavik::test
