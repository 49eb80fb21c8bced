#include "state/git_repo.hpp"

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "src/state/git_repo/store_fixture.hpp"

namespace tavik::state {
namespace {

using test::GitStoreTest;

constexpr std::string_view kIgnoreFile =
    "autosave/\ncache/\nai-studio/media/\nlock\n*.autosave\n*.tmp\n.DS_Store\n";

TEST_F(GitStoreTest, FirstOpeningMakesTheStoreAndOneInitialCommit) {
    ASSERT_TRUE(open());
    EXPECT_EQ(read(".gitignore"), std::string(kIgnoreFile));
    EXPECT_EQ(kIgnoreFile.size(), 66u);
    EXPECT_EQ(git_line("log --format=%B"), "Initial commit\n\ntavik-kind: initial");
    EXPECT_EQ(git_line("log -1 --format='%an %ae'"), git_line("log -1 --format='%cn %ce'"));

    write("project.tavik", "project\n");
    ASSERT_TRUE(open());
    EXPECT_EQ(git_line("rev-list --count HEAD"), "1");
    expect_fsck_clean();
}

TEST_F(GitStoreTest, ExistingIgnoreFileOnlyGainsTheMediaLine) {
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"cache/", "cache/\nai-studio/media/\n"},
        {"", "\nai-studio/media/\n"},
        {"x\n", "x\nai-studio/media/\n"},
        {"x\n  ai-studio/media/  \nlock", "x\n  ai-studio/media/  \nlock"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir());
        write(".gitignore", c.before);
        ASSERT_TRUE(open());
        EXPECT_EQ(read(".gitignore"), c.after) << c.before;
    }
}

TEST_F(GitStoreTest, CommitsCarryTheirKindAndAmendsKeepIt) {
    auto store = open();
    ASSERT_TRUE(store);
    write("project.tavik", "one\n");
    // A project name that reads like a trailer stays part of the summary.
    auto saved = store->commit_changes("Save x tavik-kind: ai-agent", CommitKind::UserEdit);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->kind, CommitKind::UserEdit);
    EXPECT_EQ((*saved)->summary, "Save x tavik-kind: ai-agent");

    write("sequences/main.tavik", "agent\n");
    auto agent = store->commit_changes("Agent turn", CommitKind::AiAgent);
    ASSERT_TRUE(agent && *agent);
    EXPECT_EQ((*agent)->kind, CommitKind::AiAgent);

    write("sequences/main.tavik", "agent, amended\n");
    auto amended = store->amend_last("Save");
    ASSERT_TRUE(amended) << amended.error().to_string();
    EXPECT_EQ(amended->kind, CommitKind::AiAgent);
    EXPECT_EQ(amended->changed_files, std::vector<std::string>{"sequences/main.tavik"});

    EXPECT_EQ(git_line("log --format='%(trailers:key=tavik-kind,valueonly)'"),
              "ai-agent\n\nuser-edit\n\ninitial");
    EXPECT_EQ(git_line("log -1 --format=%B"), "Save\n\ntavik-kind: ai-agent");
    expect_fsck_clean();
}

TEST_F(GitStoreTest, RecordDescribesTheCommitGitSees) {
    auto store = open();
    ASSERT_TRUE(store);
    write("project.tavik", "p\n");
    write("sequences/a.tavik", "a\n");
    write("sequences/b.tavik", "b\n");
    auto first = store->commit_changes("First", CommitKind::UserEdit);
    ASSERT_TRUE(first && *first);
    const auto& record = **first;
    EXPECT_EQ(record.id, git_line("rev-parse HEAD"));
    EXPECT_EQ(record.short_id, record.id.substr(0, 7));
    EXPECT_EQ(std::to_string(record.timestamp), git_line("log -1 --format=%ct"));
    EXPECT_EQ(record.changed_files, (std::vector<std::string>{"project.tavik", "sequences/a.tavik",
                                                               "sequences/b.tavik"}));

    std::filesystem::remove(dir() / "sequences/b.tavik");
    auto second = store->commit_changes("Second", CommitKind::UserEdit);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->changed_files, std::vector<std::string>{"sequences/b.tavik"});
    EXPECT_EQ(git_line("ls-tree -r --name-only HEAD"), ".gitignore\nproject.tavik\nsequences/a.tavik");
}

TEST_F(GitStoreTest, FilesOutsideTheVersionedSetNeverCommit) {
    auto store = open();
    ASSERT_TRUE(store);
    write("project.tavik", "p\n");
    ASSERT_TRUE(store->commit_changes("Save", CommitKind::UserEdit).value());
    const std::string head = git_line("rev-parse HEAD");
    for (const char* outside : {"cache/frame.bin", "ai-studio/media/a.png", "autosave/x.tavik", "notes.txt",
                                "sequences.tmp"}) {
        write(outside, "x");
        auto none = store->commit_changes("Save", CommitKind::UserEdit);
        ASSERT_TRUE(none) << outside;
        EXPECT_FALSE(*none) << outside;
    }
    EXPECT_EQ(git_line("rev-parse HEAD"), head);
}

TEST_F(GitStoreTest, BusyProjectFailsAtOnce) {
    auto store = open();
    ASSERT_TRUE(store);
    write("project.tavik", "p\n");
    auto held = commands::project::acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    const auto expected = TavikError::edit_rejected(
        "This Tavik process is updating this project. Wait for the current operation to finish, then try "
        "again.");
    auto commit = store->commit_changes("Save", CommitKind::UserEdit);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error(), expected);
    auto amend = store->amend_last("Save");
    ASSERT_FALSE(amend);
    EXPECT_EQ(amend.error(), expected);
    EXPECT_EQ(git_line("rev-list --count HEAD"), "1");
}

TEST_F(GitStoreTest, AHeldFolderLockOpensOnlyThatFoldersStore) {
    auto held = commands::project::acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    // Opening without it fails while this process holds the lock.
    EXPECT_FALSE(GitRepo::open_or_init(dir()));
    auto store = GitRepo::open_or_init_locked(dir(), *held);
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_EQ(git_line("rev-list --count HEAD"), "1");

    const std::filesystem::path other = root().parent_path() / "Other";
    std::filesystem::create_directories(other);
    EXPECT_FALSE(GitRepo::open_or_init_locked(other / ".tavik", *held));
    EXPECT_FALSE(std::filesystem::exists(other / ".tavik"));
}

TEST_F(GitStoreTest, MainBranchSkipsAgentBranches) {
    struct Case {
        const char* setup;
        const char* main;
    };
    const Case cases[] = {
        {"branch -M master && git checkout -q -b ai/turn-1", "master"},
        {"branch -M master && git branch main && git checkout -q -b ai/turn-1", "main"},
        {"branch -M trunk && git checkout -q -b ai/turn-1", "trunk"},
        {"branch -M ai/only", "ai/only"},
        {"branch -M work", "work"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir());
        ASSERT_TRUE(open());
        ASSERT_TRUE(git(c.setup)) << c.setup;
        auto store = open();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->main_branch(), c.main) << c.setup;
    }
}

TEST_F(GitStoreTest, ReadsFilesOfHead) {
    auto store = open();
    ASSERT_TRUE(store);
    write("sequences/a.tavik", "committed\n");
    ASSERT_TRUE(store->commit_changes("Save", CommitKind::UserEdit).value());
    write("sequences/a.tavik", "on disk only\n");
    EXPECT_EQ(store->read_head_blob("sequences/a.tavik"), "committed\n");
    for (const char* missing : {"sequences/b.tavik", "sequences"}) {
        auto failed = store->read_head_blob(missing);
        ASSERT_FALSE(failed) << missing;
        EXPECT_TRUE(failed.error().as<error_kind::Versioning>()) << missing;
    }
}

TEST_F(GitStoreTest, ManagedFolderWithoutRootIsRefused) {
    auto store = GitRepo::open_or_init(".tavik");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), TavikError(error_kind::Versioning{"Sidecar has no workspace root: .tavik"}));
}

}  // namespace
}  // namespace tavik::state
