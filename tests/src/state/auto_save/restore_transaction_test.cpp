#include "state/auto_save/restore_transaction.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;
using project::acquire_workspace_lifecycle_lock;
using test::shell_output;
using test::shell_quote;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names directly in `root`, sorted, for comparing folder states.
std::set<std::string> names_in(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename().string());
    return names;
}

bool same_tree(const fs::path& a, const fs::path& b) {
    return shell_output("diff -r " + shell_quote(a.string()) + " " + shell_quote(b.string())).has_value();
}

std::string error_text(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    return error.to_string();
}

// The old workspace has every kind of carried entry plus data that is not
// carried; the staged snapshot holds the restored project.
void make_old_tree(const fs::path& tavik) {
    write(tavik / "project.tavik", "old project");
    write(tavik / "lock", "pid=1");
    write(tavik / "trash" / "op1" / "manifest.json", "{}");
    write(tavik / "ai-studio" / "media" / "gen.png", "generated");
    write(tavik / "cache" / "proxies-v1" / "clip.mp4", "proxy");
    write(tavik / "cache" / "proxies-v1" / "clip.tmp.mp4", "half-written proxy");
    write(tavik / "cache" / "thumbs" / "t.jpg", "thumb");
}

void make_staged_tree(const fs::path& staging) {
    write(staging / "project.tavik", "restored project");
    write(staging / "ai-studio" / "graph.json", "graph");
}

// What a finished restore leaves as live: the snapshot plus the carried entries.
void make_restored_tree(const fs::path& tavik) {
    make_staged_tree(tavik);
    write(tavik / "lock", "pid=1");
    write(tavik / "trash" / "op1" / "manifest.json", "{}");
    write(tavik / "ai-studio" / "media" / "gen.png", "generated");
    write(tavik / "cache" / "proxies-v1" / "clip.mp4", "proxy");
}

class RestoreTransaction : public ::testing::Test {
public:
    void SetUp() override {
        root_ = scratch_.path() / "project";
        fs::create_directories(root_);
        make_old_tree(expected_old());
        make_restored_tree(expected_restored());
    }
    void TearDown() override { set_restore_step_hook(nullptr); }

    fs::path live() const { return root_ / ".tavik"; }
    fs::path backup() const { return root_ / ".tavik.restore-bak"; }
    fs::path staging() const { return root_ / ".tavik.restore-tmp-0d1f6c2e-7f6a-4b7c-9a51-000000000001"; }
    fs::path expected_old() const { return scratch_.path() / "expected-old"; }
    fs::path expected_restored() const { return scratch_.path() / "expected-restored"; }

    Result<void> resolve() { return recover_interrupted_restore(root_); }

    Result<PendingRestore> begin() {
        auto lock = acquire_workspace_lifecycle_lock(root_);
        if (!lock) return std::unexpected(std::move(lock.error()));
        return begin_staged_restore_locked(root_, staging(), std::move(*lock));
    }

    test::ScratchDir scratch_{"restore-transaction"};
    fs::path root_;
};

TEST_F(RestoreTransaction, ARestoreSwapsTheSnapshotInAndCarriesTheOldTreesEntries) {
    make_old_tree(live());
    make_staged_tree(staging());
    auto pending = begin();
    ASSERT_TRUE(pending) << pending.error().to_string();
    EXPECT_TRUE(pending->has_backup());
    EXPECT_FALSE(acquire_workspace_lifecycle_lock(root_)) << "the record holds the folder's lock";
    ASSERT_TRUE(pending->carry_entries());
    const std::vector<fs::path> carried{"lock", "trash", "ai-studio/media", "cache/proxies-v1/clip.mp4"};
    EXPECT_EQ(pending->carried(), carried);
    ASSERT_TRUE(std::move(*pending).finalize());
    EXPECT_EQ(names_in(root_), std::set<std::string>{".tavik"});
    EXPECT_TRUE(same_tree(live(), expected_restored()));
    EXPECT_TRUE(acquire_workspace_lifecycle_lock(root_)) << "finalize releases the lock";
}

TEST_F(RestoreTransaction, ARollbackPutsTheOldTreeBackWhole) {
    make_old_tree(live());
    make_staged_tree(staging());
    auto pending = begin();
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->carry_entries());
    // An entry the backup gained meanwhile is never overwritten by the return.
    write(backup() / "lock", "pid=2");
    ASSERT_TRUE(std::move(*pending).rollback());
    EXPECT_EQ(names_in(root_), std::set<std::string>{".tavik"}) << "the displaced tree is removed";
    EXPECT_EQ(read(live() / "lock"), "pid=2");
    write(live() / "lock", "pid=1");
    EXPECT_TRUE(same_tree(live(), expected_old()));
    EXPECT_TRUE(acquire_workspace_lifecycle_lock(root_));
}

TEST_F(RestoreTransaction, WithoutALiveTreeTheRestoreHasNoBackupAndARollbackRemovesIt) {
    make_staged_tree(staging());
    auto pending = begin();
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->has_backup());
    ASSERT_TRUE(pending->carry_entries());
    EXPECT_TRUE(pending->carried().empty());
    ASSERT_TRUE(std::move(*pending).rollback());
    EXPECT_TRUE(names_in(root_).empty());

    // Neither tree: nothing to do, and still the lock is released.
    fs::create_directories(staging());
    auto again = begin();
    ASSERT_TRUE(again);
    fs::remove_all(live());
    EXPECT_TRUE(std::move(*again).rollback());
    EXPECT_TRUE(acquire_workspace_lifecycle_lock(root_));
}

TEST_F(RestoreTransaction, ASwapThatCannotMoveTheStagingTreePutsTheLiveTreeBack) {
    make_old_tree(live());
    auto pending = begin();  // no staging tree
    ASSERT_FALSE(pending);
    EXPECT_EQ(error_text(pending.error()), "swap restore dir: No such file or directory (os error 2)");
    EXPECT_EQ(names_in(root_), std::set<std::string>{".tavik"});
    EXPECT_TRUE(same_tree(live(), expected_old()));
    EXPECT_TRUE(acquire_workspace_lifecycle_lock(root_)) << "a failed begin releases the lock";
}

TEST_F(RestoreTransaction, ABackupBesideALiveTreeBlocksANewRestoreUntilMovedAway) {
    make_old_tree(live());
    write(backup() / "project.tavik", "older");
    make_staged_tree(staging());
    auto pending = begin();
    ASSERT_FALSE(pending);
    EXPECT_EQ(error_text(pending.error()),
              "Recovery was blocked because an unfinished restore left a second copy of this project's data at " +
                  backup().string() +
                  ". Nothing was changed. Move that folder somewhere safe (or delete it once you are sure you no "
                  "longer need it), then reopen the project.");
    EXPECT_TRUE(same_tree(live(), expected_old()));
    EXPECT_TRUE(fs::exists(backup() / "project.tavik"));
    EXPECT_TRUE(fs::exists(staging()));
}

TEST_F(RestoreTransaction, ABackupWithoutALiveTreeIsResumedBeforeTheSwap) {
    make_old_tree(backup());
    make_staged_tree(staging());
    auto pending = begin();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->has_backup()) << "the put-back tree counts as the live tree";
    ASSERT_TRUE(pending->carry_entries());
    ASSERT_TRUE(std::move(*pending).finalize());
    EXPECT_TRUE(same_tree(live(), expected_restored()));
}

// The resolution's decision table, built by hand.
TEST_F(RestoreTransaction, TheResolutionSettlesEachLeftoverState) {
    struct Case {
        const char* name;
        std::function<void(const RestoreTransaction&)> make;
        std::set<std::string> after;
        bool warned_both;
    };
    const std::string failed = ".tavik.restore-failed-2b0f";
    const std::vector<Case> cases = {
        {"nothing but a live tree", [](const RestoreTransaction& t) { make_old_tree(t.live()); }, {".tavik"}, false},
        {"litter-only backup beside live, staging trees",
         [&failed](const RestoreTransaction& t) {
             make_old_tree(t.live());
             write(t.backup() / ".DS_Store", "");
             write(t.backup() / "Thumbs.db", "");
             write(t.backup() / ".localized", "");
             write(t.backup() / "desktop.ini", "");
             write(t.staging() / "project.tavik", "x");
             fs::create_directories(t.root_ / ".tavik.restore-tmp");
             write(t.root_ / ".tavik.restore-tmpanything", "file");
             fs::create_directories(t.root_ / failed);
         },
         {".tavik", failed},
         false},
        {"empty backup, no live tree: staging stays",
         [](const RestoreTransaction& t) {
             fs::create_directories(t.backup());
             make_staged_tree(t.staging());
         },
         {".tavik.restore-tmp-0d1f6c2e-7f6a-4b7c-9a51-000000000001"},
         false},
        {"backup with data, no live tree: put back, staging removed",
         [](const RestoreTransaction& t) {
             make_old_tree(t.backup());
             make_staged_tree(t.staging());
         },
         {".tavik"},
         false},
        {"both trees: both kept",
         [&failed](const RestoreTransaction& t) {
             make_staged_tree(t.live());
             make_old_tree(t.backup());
             write(t.live() / "trash" / "mine", "kept");
             fs::create_symlink("missing-target", t.live() / "lock");
             fs::create_directories(t.root_ / failed);
         },
         {".tavik", ".tavik.restore-bak", failed},
         true},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        c.make(*this);
        log::Capture capture;
        ASSERT_TRUE(resolve()) << c.name;
        EXPECT_EQ(names_in(root_), c.after) << c.name;
        EXPECT_EQ(capture.with_message("live and restore-backup trees both exist; preserving both").size(),
                  c.warned_both ? 1u : 0u)
            << c.name;
    }
    // In the last case the live tree lacked the media, the proxy; its trash and its
    // dangling lock link count as present and stay; the backup keeps its own.
    EXPECT_EQ(read(live() / "ai-studio" / "media" / "gen.png"), "generated");
    EXPECT_EQ(read(live() / "cache" / "proxies-v1" / "clip.mp4"), "proxy");
    EXPECT_FALSE(fs::exists(live() / "cache" / "proxies-v1" / "clip.tmp.mp4"));
    EXPECT_EQ(read(live() / "trash" / "mine"), "kept");
    EXPECT_TRUE(fs::is_symlink(live() / "lock"));
    EXPECT_TRUE(fs::exists(backup() / "trash" / "op1" / "manifest.json"));
    EXPECT_TRUE(fs::exists(backup() / "lock"));
    // A second resolution warns again and still keeps both.
    log::Capture capture;
    ASSERT_TRUE(resolve());
    EXPECT_EQ(capture.with_message("live and restore-backup trees both exist; preserving both").size(), 1u);
    EXPECT_TRUE(fs::exists(backup()));
}

TEST_F(RestoreTransaction, AResumeThatCannotRenameFailsAndChangesNothing) {
    make_old_tree(backup());
    // A read-only project folder refuses the rename.
    ::chmod(root_.c_str(), 0500);
    auto resolved = resolve();
    ::chmod(root_.c_str(), 0700);
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    ASSERT_FALSE(resolved);
    EXPECT_EQ(error_text(resolved.error()), "resume interrupted restore: Permission denied (os error 13)");
    EXPECT_EQ(names_in(root_), std::set<std::string>{".tavik.restore-bak"});
}

TEST_F(RestoreTransaction, MoveEntryOntoANonEmptyFolderCopiesAndKeepsTheSource) {
    write(root_ / "a" / "media" / "x.bin", "x");
    write(root_ / "b" / "media" / "y.bin", "y");
    ASSERT_TRUE(move_entry(root_ / "a" / "media", root_ / "b" / "media"));
    EXPECT_EQ(read(root_ / "b" / "media" / "x.bin"), "x");
    EXPECT_EQ(read(root_ / "b" / "media" / "y.bin"), "y");
    EXPECT_TRUE(fs::exists(root_ / "a" / "media" / "x.bin"));
    // Into a missing parent: created, and a plain rename.
    ASSERT_TRUE(move_entry(root_ / "a" / "media", root_ / "c" / "deep" / "media"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "media"));
    EXPECT_EQ(read(root_ / "c" / "deep" / "media" / "x.bin"), "x");
}

TEST_F(RestoreTransaction, TwoFailedRollbacksLeaveDistinctDisplacedTrees) {
    // A displaced tree that cannot be removed stays; a later one gets a new name.
    for (int round = 0; round < 2; ++round) {
        make_old_tree(live());
        make_staged_tree(staging());
        auto pending = begin();
        ASSERT_TRUE(pending);
        write(live() / "locked" / "f", "x");
        ::chmod((live() / "locked").c_str(), 0500);
        log::Capture capture;
        ASSERT_TRUE(std::move(*pending).rollback());
        if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
        EXPECT_EQ(capture.with_message("failed to remove displaced autosave restore").size(), 1u);
        fs::remove_all(live());
    }
    std::vector<fs::path> displaced;
    for (const auto& entry : fs::directory_iterator(root_)) {
        if (entry.path().filename().string().starts_with(".tavik.restore-failed-")) displaced.push_back(entry.path());
    }
    EXPECT_EQ(displaced.size(), 2u);
    for (const fs::path& tree : displaced) {
        ::chmod((tree / "locked").c_str(), 0700);
    }
}

// --- Interrupted restores: a child is killed right after a named step -------

std::string g_kill_at;

void kill_at_step(std::string_view step) {
    if (step == g_kill_at) ::raise(SIGKILL);
}

enum class Flow { Finalize, Rollback };

// Runs the whole restore in a child that dies at `step`; true when it died there.
bool killed_at(const fs::path& root, const fs::path& staging, Flow flow, const std::string& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        g_kill_at = step;
        set_restore_step_hook(&kill_at_step);
        auto lock = acquire_workspace_lifecycle_lock(root);
        if (!lock) ::_exit(2);
        auto pending = begin_staged_restore_locked(root, staging, std::move(*lock));
        if (!pending) ::_exit(3);
        if (!pending->carry_entries()) ::_exit(4);
        const bool ended = flow == Flow::Finalize ? std::move(*pending).finalize().has_value()
                                                  : std::move(*pending).rollback().has_value();
        ::_exit(ended ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(RestoreTransaction, AKillAtAnyStepIsSettledByTheNextAccessWithoutLosingData) {
    enum class Ends { Old, Restored };
    struct Case {
        Flow flow;
        std::string step;
        Ends live;
        bool backup_stays;
    };
    const std::vector<Case> cases = {
        {Flow::Finalize, "swap:backup", Ends::Old, false},
        {Flow::Finalize, "swap:staging", Ends::Restored, true},
        {Flow::Finalize, "carry:lock", Ends::Restored, true},
        {Flow::Finalize, "carry:ai-studio/media", Ends::Restored, true},
        {Flow::Finalize, "carry:cache/proxies-v1/clip.mp4", Ends::Restored, true},
        {Flow::Finalize, "finalize:backup", Ends::Restored, false},
        {Flow::Rollback, "rollback:return:cache/proxies-v1/clip.mp4", Ends::Restored, true},
        {Flow::Rollback, "rollback:return:lock", Ends::Restored, true},
        {Flow::Rollback, "rollback:displace", Ends::Old, false},
        {Flow::Rollback, "rollback:restore", Ends::Old, false},
        {Flow::Rollback, "rollback:remove-displaced", Ends::Old, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        make_old_tree(live());
        make_staged_tree(staging());
        ASSERT_TRUE(killed_at(root_, staging(), c.flow, c.step)) << c.step;
        ASSERT_TRUE(resolve()) << c.step;
        const fs::path& expected = c.live == Ends::Old ? expected_old() : expected_restored();
        EXPECT_TRUE(same_tree(live(), expected)) << c.step;
        EXPECT_EQ(fs::exists(backup()), c.backup_stays) << c.step;
        EXPECT_FALSE(fs::exists(staging())) << c.step;
        if (c.backup_stays) {
            // Nothing of the old project is lost: it is all still in the backup.
            EXPECT_EQ(read(backup() / "project.tavik"), "old project") << c.step;
            EXPECT_TRUE(fs::exists(backup() / "cache" / "thumbs" / "t.jpg")) << c.step;
        }
    }
}

}  // namespace
}  // namespace tavik::commands::auto_save
