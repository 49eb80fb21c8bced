#include "persistence/dirs.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "utils/hash.hpp"
#include "utils/uuid.hpp"

extern char** environ;

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSameProcess =
    "This Tavik process is updating this project. Wait for the current operation to finish, then "
    "try again.";

std::string other_process_reason(const std::string& label) {
    return label +
           " is creating or recovering this project. Close that window (or wait for it to finish), "
           "then try again.";
}

std::string rejection(const TavikError& e) {
    const auto* r = e.as<error_kind::EditRejected>();
    return r != nullptr ? r->reason : "not EditRejected: " + e.to_string();
}

std::string io_text(const TavikError& e) {
    const auto* io = e.as<error_kind::Io>();
    return io != nullptr ? io->text : "not Io: " + e.to_string();
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Each test locks folders of its own and keeps its lock files in a runtime
// folder of its own, so tests never meet each other's locks.
class WorkspaceLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = v;
        base_ = fs::path(::testing::TempDir()) / ("workspace-lock-" + utils::Uuid::v4().to_string());
        fs::create_directories(base_);
        fs::permissions(base_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run_dir().c_str(), 1);
    }
    void TearDown() override {
        if (saved_runtime_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    fs::path run_dir() const { return base_ / "run"; }
    fs::path project(const std::string& name) {
        fs::path p = base_ / name;
        fs::create_directories(p);
        return p;
    }

    fs::path base_;
    std::optional<std::string> saved_runtime_;
};

TEST_F(WorkspaceLock, SameProcessHoldsItOnceAndCanRelockAfterRelease) {
    fs::path root = project("p");
    auto held = acquire_workspace_lifecycle_lock(root);
    ASSERT_TRUE(held.has_value()) << held.error().to_string();
    EXPECT_EQ(held->root(), fs::canonical(root));

    // The lock file: private, named by the digest of the canonical path, naming us.
    fs::path folder = run_dir() / "tavik" / "tavik-workspace-locks";
    fs::path file = folder / (utils::sha256_hex(fs::canonical(root).native()) + ".lock");
    EXPECT_EQ(workspace_lock_file_path(root), file);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(test::read_text(file), "pid=" + std::to_string(::getpid()));

    auto second = acquire_workspace_lifecycle_lock(root);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(rejection(second.error()), kSameProcess);
    auto attempt = try_workspace_lifecycle_lock(root);
    ASSERT_TRUE(attempt.has_value()) << attempt.error().to_string();
    EXPECT_FALSE(attempt->has_value());

    held = std::unexpected(TavikError::internal("dropped"));
    auto again = try_workspace_lifecycle_lock(root);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_TRUE(again->has_value());
    EXPECT_TRUE(fs::exists(file));  // never deleted
}

TEST_F(WorkspaceLock, SymbolicLinkAndRealPathShareOneLock) {
    fs::path real = project("real");
    fs::path link = base_ / "link";
    fs::create_directory_symlink(real, link);

    EXPECT_EQ(workspace_lock_file_path(link), workspace_lock_file_path(real));
    auto held = acquire_workspace_lifecycle_lock(link);
    ASSERT_TRUE(held.has_value()) << held.error().to_string();
    EXPECT_EQ(held->root(), fs::canonical(real));
    auto through_real = acquire_workspace_lifecycle_lock(real);
    ASSERT_FALSE(through_real.has_value());
    EXPECT_EQ(rejection(through_real.error()), kSameProcess);
}

TEST_F(WorkspaceLock, ConcurrentAttemptsInOneProcessAgreeOnOneHolder) {
    fs::path root = project("contended");
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ready{0};
        std::vector<Result<std::optional<WorkspaceLifecycleLock>>> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                results[i] = try_workspace_lifecycle_lock(root);
            });
        }
        for (auto& t : threads) t.join();
        int holders = 0;
        for (const auto& r : results) {
            // Never mistaken for another process: the set and the file lock agree.
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            holders += r->has_value() ? 1 : 0;
        }
        EXPECT_EQ(holders, 1);
    }
}

TEST_F(WorkspaceLock, WaitingFormWaitsForAHolderInThisProcess) {
    fs::path root = project("p");
    auto held = std::make_optional(*acquire_workspace_lifecycle_lock(root));
    auto start = Clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        held.reset();
    });
    auto waited = runtime::block_on(acquire_workspace_lifecycle_lock_waiting(root));
    releaser.join();
    ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
    EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(WorkspaceLock, WaitingFormGivesUpAfterFiveSeconds) {
    fs::path root = project("p");
    auto held = acquire_workspace_lifecycle_lock(root);
    ASSERT_TRUE(held.has_value());
    auto start = Clock::now();
    auto waited = runtime::block_on(acquire_workspace_lifecycle_lock_waiting(root));
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(rejection(waited.error()), kSameProcess);
    EXPECT_GE(elapsed, 5s);
    EXPECT_LT(elapsed, 30s);
}

// Another process holding the lock, played by flock(1): it locks the file,
// writes its pid the way we do and signals that it is ready.
class ForeignHolder {
public:
    ForeignHolder(const fs::path& lock_file, const fs::path& ready) {
        const char* script =
            "exec 9<>\"$1\" && flock -n 9 && printf 'pid=%s' $$ > \"$1\" && : > \"$2\" && exec sleep 60";
        std::vector<std::string> args{"sh", "-c", script, "sh", lock_file.string(), ready.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~ForeignHolder() { stop(); }

    // Waits until the holder has the lock; false when it gave up or failed.
    bool wait_ready(const fs::path& ready) {
        for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            if (fs::exists(ready)) return true;
            int status = 0;
            if (pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST_F(WorkspaceLock, AnotherProcessHoldingItIsReportedAtOnce) {
    fs::path root = project("p");
    auto file = workspace_lock_file_path(root);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    fs::path ready = base_ / "holder-ready";
    ForeignHolder holder(*file, ready);
    ASSERT_TRUE(holder.wait_ready(ready)) << "flock(1) did not take the lock";

    const std::string expected =
        other_process_reason("Another Tavik window (process " + std::to_string(holder.pid()) + ")");
    auto attempt = try_workspace_lifecycle_lock(root);
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(rejection(attempt.error()), expected);

    auto start = Clock::now();
    auto waited = runtime::block_on(acquire_workspace_lifecycle_lock_waiting(root));
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(rejection(waited.error()), expected);
    EXPECT_LT(Clock::now() - start, 2500ms) << "waited for another process";

    // Its lock ends with the process, whatever the file still says.
    holder.stop();
    auto after = acquire_workspace_lifecycle_lock(root);
    ASSERT_TRUE(after.has_value()) << after.error().to_string();
    EXPECT_EQ(test::read_text(*file), "pid=" + std::to_string(::getpid()));
}

TEST_F(WorkspaceLock, HolderLabels) {
    const std::string own = std::to_string(::getpid());
    const std::string other = std::to_string(::getpid() + 1);
    struct Case {
        std::optional<std::string> content;  // absent: no file
        std::string label;
    };
    const Case cases[] = {
        {"pid=" + own, "Another Tavik process"},
        {"  pid=+" + own + "\n", "Another Tavik process"},
        {"pid=" + other, "Another Tavik window (process " + other + ")"},
        {"\tpid=" + other + " \n", "Another Tavik window (process " + other + ")"},
        {"pid=abc", "Another Tavik window (process abc)"},
        {"pid=99999999999", "Another Tavik window (process 99999999999)"},
        {"pid=", "Another Tavik process"},
        {"pid", "Another Tavik process"},
        {"", "Another Tavik process"},
        {std::nullopt, "Another Tavik process"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<no file>"));
        fs::path file = base_ / ("label-" + std::to_string(n++));
        if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
        EXPECT_EQ(lock_holder_label(file), c.label);
    }
}

TEST_F(WorkspaceLock, CanonicalOrderSortsByComponentAndDropsDuplicates) {
    fs::path a = project("a");
    fs::path b = project("b");
    fs::path nested = project("x/y");  // "x/y" sorts before "x-y" by component
    fs::path dashed = project("x-y");
    std::vector<fs::path> roots{b, a, b};
    EXPECT_EQ(canonical_lock_order(roots),
              (std::vector<fs::path>{fs::canonical(a), fs::canonical(b)}));
    roots = {dashed, nested, base_ / "x" / ".." / "x" / "y"};
    EXPECT_EQ(canonical_lock_order(roots),
              (std::vector<fs::path>{fs::canonical(nested), fs::canonical(dashed)}));
}

TEST_F(WorkspaceLock, SeveralRootsAreTakenTogetherOrNotAtAll) {
    fs::path a = project("a");
    fs::path b = project("b");
    std::vector<fs::path> roots{b, a};
    {
        auto locks = acquire_workspace_lifecycle_locks(roots);
        ASSERT_TRUE(locks.has_value()) << locks.error().to_string();
        ASSERT_EQ(locks->size(), 2u);
        EXPECT_EQ((*locks)[0].root(), fs::canonical(a));
        auto found = lifecycle_lock_for(*locks, base_ / "b" / ".");
        ASSERT_TRUE(found.has_value()) << found.error().to_string();
        EXPECT_EQ(found->get().root(), fs::canonical(b));

        fs::path c = project("c");
        auto missing = lifecycle_lock_for(*locks, c);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(io_text(missing.error()), "no lifecycle lock held for " + fs::canonical(c).string());
    }
    {
        // b is busy: a, taken first, is given back.
        auto busy = acquire_workspace_lifecycle_lock(b);
        ASSERT_TRUE(busy.has_value());
        auto locks = acquire_workspace_lifecycle_locks(roots);
        ASSERT_FALSE(locks.has_value());
        EXPECT_EQ(rejection(locks.error()), kSameProcess);
        EXPECT_TRUE(acquire_workspace_lifecycle_lock(a).has_value());
    }
    auto waited = runtime::block_on(acquire_workspace_lifecycle_locks_waiting(roots));
    ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
    EXPECT_EQ(waited->size(), 2u);
}

TEST_F(WorkspaceLock, MissingRootFailsBeforeAnythingIsCreated) {
    fs::path missing = base_ / "missing";
    const std::string expected =
        "resolve project lifecycle root " + missing.string() + ": No such file or directory";
    auto attempt = try_workspace_lifecycle_lock(missing);
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(io_text(attempt.error()), expected);
    std::vector<fs::path> roots{project("present"), missing};
    EXPECT_EQ(io_text(acquire_workspace_lifecycle_locks(roots).error()), expected);
    EXPECT_EQ(io_text(runtime::block_on(acquire_workspace_lifecycle_lock_waiting(missing)).error()),
              expected);
    EXPECT_FALSE(fs::exists(run_dir()));
}

TEST_F(WorkspaceLock, UnsafeLockFolderIsRefused) {
    fs::path root = project("p");
    fs::path folder = run_dir() / "tavik" / "tavik-workspace-locks";
    fs::create_directories(folder);
    fs::permissions(run_dir() / "tavik", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::all);
    auto attempt = try_workspace_lifecycle_lock(root);
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(io_text(attempt.error()), "create lifecycle lock directory: refusing per-user folder " +
                                            folder.string() + ": it is writable by group or others");
}

using SidecarLayout = WorkspaceLock;

TEST_F(SidecarLayout, OnlyARealSidecarWithARealEntryIsAProject) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& root, const fs::path& real);
        bool project;
    };
    const Case cases[] = {
        {"entry", [](const fs::path& r, const fs::path&) {
             fs::create_directories(r / ".tavik");
             std::ofstream(r / ".tavik" / "project.tavik") << "x";
         }, true},
        {"no entry", [](const fs::path& r, const fs::path&) { fs::create_directories(r / ".tavik"); }, false},
        {"entry is a folder", [](const fs::path& r, const fs::path&) {
             fs::create_directories(r / ".tavik" / "project.tavik");
         }, false},
        {"entry is a link", [](const fs::path& r, const fs::path& real) {
             fs::create_directories(r / ".tavik");
             fs::create_symlink(real / ".tavik" / "project.tavik", r / ".tavik" / "project.tavik");
         }, false},
        {"sidecar is a link", [](const fs::path& r, const fs::path& real) {
             fs::create_directory_symlink(real / ".tavik", r / ".tavik");
         }, false},
        {"sidecar is a file", [](const fs::path& r, const fs::path&) { std::ofstream(r / ".tavik") << "x"; }, false},
    };
    const fs::path real = project("real");
    fs::create_directories(real / ".tavik");
    std::ofstream(real / ".tavik" / "project.tavik") << "x";
    for (const Case& c : cases) {
        const fs::path root = project(c.name);
        c.make(root, real);
        EXPECT_EQ(is_project_directory(root), c.project) << c.name;
    }
}

TEST_F(SidecarLayout, CreateSidecarPopulatesOnlyWhatItMadeAndKeepsAReadme) {
    const fs::path root = project("p");
    auto created = runtime::block_on(create_sidecar(root));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->paths.entry, root / ".tavik" / "project.tavik");
    for (const char* folder : {"assets-meta", "cache", "autosave"}) EXPECT_TRUE(fs::is_directory(root / ".tavik" / folder));
    std::ifstream readme(root / ".tavik" / "README.txt");
    std::string first;
    std::getline(readme, first);
    EXPECT_EQ(first, "This is Tavik's internal directory. Do not modify or delete.");
    // The folder stays locked while the creator holds the answer.
    EXPECT_FALSE(try_workspace_lifecycle_lock(root).value().has_value());

    const fs::path other = project("q");
    fs::create_directories(other / ".tavik");
    std::ofstream(other / ".tavik" / "README.txt") << "mine";
    ASSERT_TRUE(populate_sidecar(project_directory_for(other)));
    std::ifstream kept(other / ".tavik" / "README.txt");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "mine");
}

}  // namespace
}  // namespace tavik::commands::project

namespace tavik::commands::project {
namespace {

using SaveAsTarget = WorkspaceLock;

TEST_F(SaveAsTarget, OnlyAFolderWithoutProjectOrRecoveryDataIsAccepted) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& root, const fs::path& elsewhere);
        bool accepted;
    };
    const Case cases[] = {
        {"empty", [](const fs::path&, const fs::path&) {}, true},
        {"other files", [](const fs::path& r, const fs::path&) { std::ofstream(r / "notes.txt") << "x"; }, true},
        {"a .tavik folder", [](const fs::path& r, const fs::path&) { fs::create_directories(r / ".tavik"); }, false},
        {"a .tavik file", [](const fs::path& r, const fs::path&) { std::ofstream(r / ".tavik") << "x"; }, false},
        {"a dangling .tavik link", [](const fs::path& r, const fs::path& e) {
             fs::create_directory_symlink(e / "gone", r / ".tavik");
         }, false},
        {"restore leftovers", [](const fs::path& r, const fs::path&) {
             fs::create_directories(r / ".tavik.restore-failed-1");
         }, false},
    };
    const fs::path elsewhere = project("elsewhere");
    for (const Case& c : cases) {
        const fs::path root = project(c.name);
        c.make(root, elsewhere);
        auto lock = acquire_workspace_lifecycle_lock(root);
        ASSERT_TRUE(lock) << c.name << ": " << lock.error().to_string();
        auto checked = runtime::block_on(require_empty_workspace_target_locked(root, *lock));
        EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
        if (!c.accepted && !checked) {
            EXPECT_EQ(rejection(checked.error()),
                      "The destination " + root.string() +
                          " already contains Tavik project or recovery data. Choose an empty folder so the existing "
                          "project is preserved.")
                << c.name;
        }
    }
}

TEST_F(SaveAsTarget, AFolderThatCannotBeInspectedIsAnInspectionError) {
    // A file where the folder should be: nothing below it can be looked at.
    const fs::path file = project("parent") / "not a folder";
    std::ofstream(file) << "x";
    auto file_lock = acquire_workspace_lifecycle_lock(file);
    ASSERT_TRUE(file_lock) << file_lock.error().to_string();
    auto refused = runtime::block_on(require_empty_workspace_target_locked(file, *file_lock));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(io_text(refused.error()).starts_with("inspect Save As destination " + file.string() + ": "))
        << refused.error().to_string();
}

TEST_F(SaveAsTarget, AFolderThatCannotBeListedIsAnInspectionError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path root = project("locked");
    auto lock = acquire_workspace_lifecycle_lock(root);
    ASSERT_TRUE(lock);
    fs::permissions(root, fs::perms::owner_write | fs::perms::owner_exec);
    auto checked = runtime::block_on(require_empty_workspace_target_locked(root, *lock));
    fs::permissions(root, fs::perms::owner_all);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(io_text(checked.error()).starts_with("inspect Save As destination " + root.string() + ": "))
        << checked.error().to_string();
}

}  // namespace
}  // namespace tavik::commands::project
