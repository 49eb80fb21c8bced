#include "persistence/save/save_commit.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class InstallGitRepo : public ::testing::Test {
protected:
    test::ScratchDir scratch{"install-git-repo"};
    fs::path root = scratch.path() / "Project";
    std::shared_ptr<state::app::AppState> state = state::app::testing::make_main_state("Project");
    void SetUp() override { fs::create_directories(root / ".tavik"); }
};

TEST_F(InstallGitRepo, AStoreThatCannotBeOpenedEmptiesTheSlot) {
    runtime::block_on(install_git_repo(root, *state));
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo != nullptr;
    }()));

    const fs::path file_root = scratch.path() / "a-file";
    write_file(file_root, "not a folder");
    log::Capture capture;
    runtime::block_on(install_git_repo(file_root, *state));
    // One warning naming the folder, then the store's error.
    bool warned = false;
    for (const auto& record : capture.records()) {
        if (record.message.starts_with("Failed to open internal git store for " + file_root.string() + ": ")) {
            warned = true;
        }
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo == nullptr;
    }()));
}

TEST_F(InstallGitRepo, NoRootEmptiesTheSlot) {
    runtime::block_on(install_git_repo(root, *state));
    runtime::block_on(install_git_repo(std::nullopt, *state));
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo == nullptr;
    }()));
}

const utils::Uuid kSeqA = *utils::Uuid::parse("0000000a-0000-4000-8000-000000000001");
const utils::Uuid kSeqB = *utils::Uuid::parse("0000000b-0000-4000-8000-000000000002");

TEST(BuildCommitMessage, SummaryKindAndSequenceLine) {
    using Marks = state::DirtyFiles::Marks;
    struct Case {
        const char* name;
        Marks marks;
        state::CommitKind kind;
        std::string expected;
    };
    const std::string seqs = kSeqA.to_string() + "," + kSeqB.to_string();
    const Case cases[] = {
        {"nothing dirty", {}, state::CommitKind::UserEdit,
         "user-edit: save Trailer (no structural changes)\n\nkind: user-edit"},
        {"one sequence", {.sequences = {kSeqA}}, state::CommitKind::UserEdit,
         "user-edit: save Trailer (1 sequence(s))\n\nkind: user-edit\nsequences: " + kSeqA.to_string()},
        {"two sequences and the media index", {.sequences = {kSeqB, kSeqA}, .media_index = true},
         state::CommitKind::UserEdit,
         "user-edit: save Trailer (2 sequence(s), media index)\n\nkind: user-edit\nsequences: " + seqs},
        {"only meta", {.meta = true}, state::CommitKind::UserEdit,
         "user-edit: save Trailer (meta)\n\nkind: user-edit"},
        {"every flag, agent kind", {.media_index = true, .project_header = true, .meta = true},
         state::CommitKind::AiAgent,
         "ai-agent: save Trailer (media index, project header, meta)\n\nkind: ai-agent"},
        {"initial kind", {.project_header = true}, state::CommitKind::Initial,
         "initial: save Trailer (project header)\n\nkind: initial"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_commit_message("Trailer", c.marks, c.kind), c.expected) << c.name;
    }
}

TEST(BuildCommitMessage, ANameCannotForgeTheKindTrailer) {
    const std::string message =
        build_commit_message("Cut\ntavik-kind: ai-agent\r\nx", {}, state::CommitKind::UserEdit);
    EXPECT_EQ(message.find("\ntavik-kind"), std::string::npos) << message;
    EXPECT_EQ(state::CommitKind::parse(state::commit_message_with_trailer(message, state::CommitKind::UserEdit)),
              state::CommitKind::UserEdit);
}

// A window with a project folder whose store is installed, a clock the test
// moves, and the `git` program reading the store from outside.
class SaveCommit : public ::testing::Test {
protected:
    test::ScratchDir scratch{"save-commit"};
    fs::path root = scratch.path() / "Film";
    std::shared_ptr<state::app::AppState> state = state::app::testing::make_main_state("Film");
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(100));

    void SetUp() override {
        fs::create_directories(root / ".tavik");
        runtime::block_on(install_git_repo(root, *state));
    }

    SaveCommitClock clock() {
        return [this] { return now; };
    }

    // Writes `text` as the entry file, as a save would, then commits.
    bool save(const fs::path& folder, const std::string& text, state::DirtyFiles::Captured dirty = {}) {
        write_file(folder / ".tavik" / "project.tavik", text);
        return runtime::block_on(commit_save_to_git_inner(*state, folder, "Film", std::move(dirty), clock()));
    }

    static std::string git(const fs::path& folder, const std::string& args) {
        return test::shell_output("git -C " + test::shell_quote((folder / ".tavik").string()) + " " + args)
            .value_or("<git failed>");
    }
    static std::string commit_count(const fs::path& folder) { return git(folder, "rev-list --count HEAD"); }
};

TEST_F(SaveCommit, SavesWithinThirtySecondsAmendOneCommit) {
    const std::string first = commit_count(root);  // the store's own first commit
    ASSERT_TRUE(save(root, "one"));
    const int base = std::stoi(first) + 1;
    EXPECT_EQ(commit_count(root), std::to_string(base) + "\n");

    now += std::chrono::seconds(10);
    ASSERT_TRUE(save(root, "two"));
    EXPECT_EQ(commit_count(root), std::to_string(base) + "\n");
    EXPECT_EQ(git(root, "show HEAD:project.tavik"), "two");
    EXPECT_EQ(git(root, "log -1 --format=%s"), "user-edit: save Film (no structural changes)\n");

    // Every amend moves the window on: 25 s after the last one still amends.
    now += std::chrono::seconds(25);
    ASSERT_TRUE(save(root, "three"));
    EXPECT_EQ(commit_count(root), std::to_string(base) + "\n");

    now += std::chrono::seconds(40);
    ASSERT_TRUE(save(root, "four"));
    EXPECT_EQ(commit_count(root), std::to_string(base + 1) + "\n");
    EXPECT_EQ(git(root, "show HEAD~1:project.tavik"), "three");
    EXPECT_EQ(git(root, "log -1 --format=%B"),
              "user-edit: save Film (no structural changes)\n\nkind: user-edit\n\ntavik-kind: user-edit\n\n");
}

TEST_F(SaveCommit, OnlyTheWindowsOwnCommitIsAmended) {
    ASSERT_TRUE(save(root, "saved"));
    const std::string base = commit_count(root);

    // Another commit lands on HEAD within the amend window (an agent turn).
    auto store = runtime::block_on([&]() -> runtime::Task<std::shared_ptr<state::GitRepo>> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo;
    }());
    ASSERT_NE(store, nullptr);
    write_file(root / ".tavik" / "project.tavik", "agent");
    auto agent = store->commit_changes("Agent turn", state::CommitKind::AiAgent);
    ASSERT_TRUE(agent && *agent);

    now += std::chrono::seconds(10);
    ASSERT_TRUE(save(root, "saved again"));
    EXPECT_EQ(commit_count(root), std::to_string(std::stoi(base) + 2) + "\n");
    EXPECT_EQ(git(root, "log -1 --skip=1 --format=%s"), "Agent turn\n");
    EXPECT_EQ(git(root, "show HEAD~1:project.tavik"), "agent");

    // The save's own commit is amended again by the next save.
    now += std::chrono::seconds(10);
    ASSERT_TRUE(save(root, "third"));
    EXPECT_EQ(commit_count(root), std::to_string(std::stoi(base) + 2) + "\n");
    EXPECT_EQ(git(root, "show HEAD:project.tavik"), "third");
}

TEST_F(SaveCommit, NothingChangedMakesNoCommitAndKeepsTheMarks) {
    ASSERT_TRUE(save(root, "same"));
    runtime::block_on(state->project.dirty->mark_meta());
    auto captured = runtime::block_on(state->project.dirty->capture());
    now += std::chrono::seconds(60);
    const std::string before = commit_count(root);
    EXPECT_FALSE(save(root, "same", captured));
    EXPECT_EQ(commit_count(root), before);
    EXPECT_TRUE(runtime::block_on(state->project.dirty->marks()).meta);
}

TEST_F(SaveCommit, OnlyTheCapturedMarksAreCleared) {
    auto& dirty = *state->project.dirty;
    runtime::block_on(dirty.mark_sequence(kSeqA));
    runtime::block_on(dirty.mark_media_index());
    auto captured = runtime::block_on(dirty.capture());
    // Edits made while the save writes: a new sequence, and the media index
    // marked again.
    runtime::block_on(dirty.mark_sequence(kSeqB));
    runtime::block_on(dirty.mark_media_index());

    ASSERT_TRUE(save(root, "edited", captured));
    EXPECT_EQ(git(root, "log -1 --format=%s"), "user-edit: save Film (1 sequence(s), media index)\n");
    auto left = runtime::block_on(dirty.marks());
    EXPECT_EQ(left.sequences, std::set<utils::Uuid>{kSeqB});
    EXPECT_TRUE(left.media_index);
}

TEST_F(SaveCommit, ASaveIntoAnotherFolderCommitsIntoThatFoldersStore) {
    ASSERT_TRUE(save(root, "old project"));
    const std::string old_count = commit_count(root);

    // Save As, within the amend window of the old project's commit: the
    // target's store goes into the slot before the files are written.
    const fs::path target = scratch.path() / "Copy";
    fs::create_directories(target / ".tavik");
    now += std::chrono::seconds(5);
    ASSERT_NE(runtime::block_on(ensure_git_repo(*state, target)), nullptr);
    ASSERT_TRUE(save(target, "saved as"));

    EXPECT_EQ(commit_count(root), old_count);
    EXPECT_EQ(git(root, "show HEAD:project.tavik"), "old project");
    EXPECT_EQ(git(target, "show HEAD:project.tavik"), "saved as");
    // A commit of its own on top of the store's first commit, not an amend.
    EXPECT_EQ(git(target, "log --format=%s"), "user-edit: save Film (no structural changes)\n" +
                                                   git(target, "log -1 --skip=1 --format=%s"));
    auto slot = runtime::block_on([&]() -> runtime::Task<std::shared_ptr<state::GitRepo>> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo;
    }());
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(fs::equivalent(slot->path(), target / ".tavik"));

    // The same folder through a link keeps the store.
    fs::create_symlink(target, scratch.path() / "Link");
    auto same = runtime::block_on(ensure_git_repo(*state, scratch.path() / "Link"));
    EXPECT_EQ(same, slot);
}

TEST_F(SaveCommit, AStoreThatCannotBeOpenedKeepsTheMarksAndIsTriedAgain) {
    const fs::path blocked = scratch.path() / "Blocked";
    fs::create_directories(blocked);
    write_file(blocked / ".tavik", "a file where the folder should be");
    runtime::block_on(state->project.dirty->mark_project_header());
    auto captured = runtime::block_on(state->project.dirty->capture());
    log::Capture capture;
    EXPECT_FALSE(runtime::block_on(commit_save_to_git_inner(*state, blocked, "Film", captured, clock())));
    bool warned = false;
    for (const auto& record : capture.records()) {
        warned = warned || record.message.starts_with("Failed to initialize internal git store at " +
                                                      blocked.string() + ": ");
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(runtime::block_on(state->project.dirty->marks()).project_header);
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo == nullptr;
    }()));

    // The next save into a usable folder opens its store.
    EXPECT_TRUE(save(root, "recovered", captured));
    EXPECT_FALSE(runtime::block_on(state->project.dirty->marks()).project_header);
}

TEST_F(SaveCommit, AFailedCommitIsToldToTheWindowsOncePerRun) {
    auto& shell = test::FakeShell::make();
    auto save_through = [&](const std::string& text) {
        write_file(root / ".tavik" / "project.tavik", text);
        now += std::chrono::seconds(60);
        runtime::block_on(commit_save_to_git(&shell, *state, root, "Film", {}, clock()));
    };
    auto names = [&] {
        std::vector<std::string> seen;
        for (const auto& event : shell.events()) seen.push_back(event.event);
        return seen;
    };
    save_through("one");
    EXPECT_EQ(names(), (std::vector<std::string>{"history-updated"}));
    {
        // Another holder of the project keeps every commit out.
        auto held = acquire_workspace_lifecycle_lock(root);
        ASSERT_TRUE(held);
        save_through("two");
        save_through("three");
    }
    const auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, "history-commit-failed");
    EXPECT_EQ(events[1].payload.at("message").get<std::string>(),
              TavikError::edit_rejected("This Tavik process is updating this project. Wait for the current "
                                        "operation to finish, then try again.")
                  .to_string());

    // A commit that works again ends the run: the next failure is told again.
    save_through("four");
    {
        auto held = acquire_workspace_lifecycle_lock(root);
        ASSERT_TRUE(held);
        save_through("five");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"history-updated", "history-commit-failed", "history-updated",
                                                 "history-commit-failed"}));
    EXPECT_EQ(git(root, "show HEAD:project.tavik"), "four");
}

TEST(HistoryUpdated, GoesToEveryWindowWithoutPayload) {
    auto& shell = test::FakeShell::make();
    emit_history_updated(&shell);
    emit_history_updated(nullptr);
    EXPECT_EQ(shell.events(), (std::vector<test::EmittedEvent>{{"*", "history-updated", nullptr}}));
}

}  // namespace
}  // namespace tavik::commands::project
