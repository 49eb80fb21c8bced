#include <gtest/gtest.h>

#include "state/git_repo.hpp"
#include "state/git_repo/branch_diff_json.hpp"
#include "src/state/git_repo/store_fixture.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;

class GitBranchesTest : public test::GitStoreTest {
protected:
    void SetUp() override {
        store_ = open();
        ASSERT_TRUE(store_);
        main_ = store_->main_branch();
        write("project.tavik", "project\nheader\n");
        write("sequences/a.tavik", "1\n2\n3\n");
        auto saved = store_->commit_changes("Save", CommitKind::UserEdit);
        ASSERT_TRUE(saved && *saved);
        base_ = (*saved)->id;
    }

    std::shared_ptr<GitRepo> store_;
    std::string main_;
    std::string base_;
};

TEST_F(GitBranchesTest, DiffComparesTheTwoTipsLineByLine) {
    cli_commit("ai/turn-1", "sequences/new.tavik", "x\ny\nz\n", main_);
    cli_commit("ai/turn-1", "sequences/a.tavik", std::nullopt);
    cli_commit("ai/turn-1", "assets-meta/blob.bin", std::string("\0\1\2binary", 9));
    // The main line moves on; the branch lacks that change, so it shows reversed.
    cli_commit(main_, "project.tavik", "project\nheader changed\n");

    auto diff = store_->branch_diff("ai/turn-1");
    ASSERT_TRUE(diff) << diff.error().to_string();
    const std::vector<BranchDiffFile> expected = {
        {"assets-meta/blob.bin", 0, 0},
        {"project.tavik", 1, 1},
        {"sequences/a.tavik", 0, 3},
        {"sequences/new.tavik", 3, 0},
    };
    EXPECT_EQ(*diff, expected);
    EXPECT_EQ(json::to_text(std::vector<BranchDiffFile>{{"sequences/a.tavik", 0, 3}}),
              R"([{"path":"sequences/a.tavik","additions":0,"deletions":3}])");
    EXPECT_FALSE(store_->branch_diff("ai/missing"));
}

TEST_F(GitBranchesTest, ListsBranchesNewestTipFirst) {
    ASSERT_TRUE(sh("for t in 3000:late 1000:early 2000:ai/middle; do "
                   "S=$(echo x | GIT_COMMITTER_DATE=\"@${t%%:*} +0000\" git commit-tree 'HEAD^{tree}') && "
                   "git branch \"${t#*:}\" $S || exit 1; done"));
    auto branches = store_->branch_list();
    ASSERT_TRUE(branches);
    std::vector<std::string> names;
    for (const auto& branch : *branches) {
        names.push_back(branch.name);
        EXPECT_EQ(branch.tip, git_line("rev-parse " + branch.name)) << branch.name;
        EXPECT_EQ(branch.is_agent, branch.name.starts_with("ai/")) << branch.name;
        EXPECT_EQ(std::to_string(branch.timestamp), git_line("log -1 --format=%ct " + branch.name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{main_, "late", "ai/middle", "early"}));
}

TEST_F(GitBranchesTest, ReadsTextFilesOfABranch) {
    cli_commit("ai/turn-1", "sequences/a.tavik", "on the branch\n", main_);
    cli_commit("ai/turn-1", "assets-meta/raw.bin", std::string("ok\xff\xfe", 4));
    EXPECT_EQ(store_->branch_file("ai/turn-1", "sequences/a.tavik"), "on the branch\n");
    auto binary = store_->branch_file("ai/turn-1", "assets-meta/raw.bin");
    ASSERT_FALSE(binary);
    ASSERT_TRUE(binary.error().as<error_kind::Versioning>());
    EXPECT_TRUE(binary.error().as<error_kind::Versioning>()->message.starts_with(
        "assets-meta/raw.bin on ai/turn-1 is not utf8: "));
    EXPECT_FALSE(store_->branch_file("ai/turn-1", "sequences/none.tavik"));
}

TEST_F(GitBranchesTest, CreatingABranchCheckpointsTheUsersStateFirst) {
    write("sequences/a.tavik", "unsaved\n");
    ASSERT_TRUE(store_->branch_create("ai/turn-1", std::nullopt));
    EXPECT_EQ(git_line("log -1 --format=%s " + main_), "Checkpoint before branch");
    EXPECT_EQ(git_line("rev-parse ai/turn-1"), git_line("rev-parse " + main_));
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);

    auto again = store_->branch_create("ai/turn-1", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().to_string().find("exists"), std::string::npos) << again.error().to_string();
    EXPECT_EQ(git_line("rev-list --count " + main_), "3");  // nothing new to checkpoint

    ASSERT_TRUE(store_->branch_create("ai/from-base", base_));
    EXPECT_EQ(git_line("rev-parse ai/from-base"), base_);
    EXPECT_FALSE(store_->branch_create("ai/bad", std::string_view("not hex")));
    EXPECT_FALSE(store_->branch_delete("ai/missing"));
    EXPECT_FALSE(store_->branch_delete(main_));  // HEAD is on it
    ASSERT_TRUE(store_->branch_delete("ai/from-base"));
    EXPECT_FALSE(git("rev-parse --verify -q refs/heads/ai/from-base"));
}

TEST_F(GitBranchesTest, SwitchingMovesOnlyVersionedFiles) {
    cli_commit("ai/turn-1", "sequences/new.tavik", "new\n", main_);
    cli_commit("ai/turn-1", "sequences/a.tavik", std::nullopt);
    write("cache/frame.bin", "cache");
    write("notes.txt", "mine");

    ASSERT_TRUE(store_->branch_switch("ai/turn-1"));
    EXPECT_EQ(git_line("symbolic-ref HEAD"), "refs/heads/ai/turn-1");
    EXPECT_EQ(read("sequences/new.tavik"), "new\n");
    EXPECT_FALSE(fs::exists(dir() / "sequences/a.tavik"));
    EXPECT_EQ(read("cache/frame.bin"), "cache");
    EXPECT_EQ(read("notes.txt"), "mine");
    auto current = store_->current_branch();
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, "ai/turn-1");

    ASSERT_TRUE(store_->branch_switch(main_));
    EXPECT_EQ(read("sequences/a.tavik"), "1\n2\n3\n");
    EXPECT_FALSE(fs::exists(dir() / "sequences/new.tavik"));
}

TEST_F(GitBranchesTest, SwitchRefusesABranchWithoutTheProjectDocument) {
    ASSERT_TRUE(sh("S=$(echo bare | git commit-tree $(printf '' | git mktree)) && git branch ai/bare $S"));
    auto refused = store_->branch_switch("ai/bare");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              TavikError(error_kind::Versioning{
                  "refusing to switch to branch ai/bare: its tree has no project.tavik, and the forced checkout "
                  "would delete the workspace documents"}));
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);
    EXPECT_TRUE(fs::exists(dir() / "project.tavik"));
    EXPECT_TRUE(fs::exists(dir() / "sequences/a.tavik"));

    ASSERT_TRUE(sh("git checkout -q --detach"));
    auto detached = store_->current_branch();
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error(), TavikError(error_kind::Versioning{"HEAD is detached"}));
}

TEST_F(GitBranchesTest, FastForwardMovesOnlyWhenTheSourceIsAhead) {
    ASSERT_TRUE(git("branch ai/behind"));
    cli_commit("ai/diverged", "sequences/a.tavik", "other\n", main_);
    write("sequences/a.tavik", "1\n2\n3\nmain\n");
    ASSERT_TRUE(store_->commit_changes("Main moves", CommitKind::UserEdit).value());
    const std::string main_tip = git_line("rev-parse " + main_);

    // Already contained: nothing changes.
    EXPECT_EQ(store_->merge_ff("ai/behind", main_), main_tip);
    EXPECT_EQ(git_line("rev-parse " + main_), main_tip);

    auto rejected = store_->merge_ff("ai/diverged", main_);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), TavikError(error_kind::Versioning{"merge_ff rejected: ai/diverged is not a "
                                                                  "fast-forward of " + main_}));
    EXPECT_EQ(git_line("rev-parse " + main_), main_tip);

    const std::string forward = cli_commit("ai/forward", "sequences/a.tavik", "forward\n", main_);
    auto moved = store_->merge_ff("ai/forward", main_);
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(*moved, forward);
    EXPECT_EQ(git_line("rev-parse " + main_), forward);
    EXPECT_EQ(git_line("reflog show -1 --format=%gs " + main_), "tavik: fast-forward merge");
    EXPECT_EQ(git_line("symbolic-ref --short HEAD"), main_);
    EXPECT_EQ(read("sequences/a.tavik"), "forward\n");
    expect_fsck_clean();
}

}  // namespace
}  // namespace tavik::state
