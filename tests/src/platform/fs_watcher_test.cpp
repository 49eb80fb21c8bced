#include "platform/fs_watcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/spawned_program.hpp"

namespace tavik::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

FsEvent ev(FsEventKind kind, FsModifyKind modify, std::vector<fs::path> paths) {
    return FsEvent{kind, modify, std::move(paths), Clock::now()};
}
FsEvent created(fs::path p) { return ev(FsEventKind::Create, FsModifyKind::None, {std::move(p)}); }
FsEvent written(fs::path p) { return ev(FsEventKind::Modify, FsModifyKind::Data, {std::move(p)}); }
FsEvent chmodded(fs::path p) { return ev(FsEventKind::Modify, FsModifyKind::Metadata, {std::move(p)}); }
FsEvent removed(fs::path p) { return ev(FsEventKind::Remove, FsModifyKind::None, {std::move(p)}); }
FsEvent renamed(fs::path from, fs::path to) {
    return ev(FsEventKind::Modify, FsModifyKind::Name, {std::move(from), std::move(to)});
}

// "C a", "M a", "R a", "N a>b": one line per event of a batch.
std::string describe(const std::vector<FsEvent>& batch) {
    std::string out;
    for (const FsEvent& e : batch) {
        const char* kind = e.kind == FsEventKind::Create   ? "C"
                           : e.kind == FsEventKind::Remove ? "R"
                           : e.modify == FsModifyKind::Name ? "N"
                                                            : "M";
        out += kind;
        out += ' ';
        for (std::size_t i = 0; i < e.paths.size(); ++i) out += (i ? ">" : "") + e.paths[i].string();
        out += '\n';
    }
    return out;
}

TEST(FsWatcherMerge, OnePathsChangesCollapseWithinABatch) {
    struct Case {
        const char* name;
        std::vector<FsEvent> raw;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a new file's writes are its creation", {created("a"), written("a"), chmodded("a"), written("a")}, "C a\n"},
        {"repeated writes are one change", {written("a"), chmodded("a"), written("a")}, "M a\n"},
        {"a removal drops the writes before it", {written("a"), written("b"), removed("a")}, "M b\nR a\n"},
        {"created then removed keeps both", {created("a"), removed("a")}, "C a\nR a\n"},
        {"removed then made again keeps both", {removed("a"), created("a"), written("a")}, "R a\nC a\n"},
        {"a rename keeps both names", {renamed("a", "b"), written("b")}, "N a>b\nM b\n"},
        {"a rename's half is not dropped by a removal",
         {ev(FsEventKind::Modify, FsModifyKind::Name, {"a"}), removed("a")},
         "N a\nR a\n"},
        {"unclassified changes are dropped", {ev(FsEventKind::Other, FsModifyKind::None, {"a"})}, ""},
    };
    for (const Case& c : cases) {
        std::vector<FsEvent> batch;
        for (const FsEvent& e : c.raw) merge_into_batch(batch, e);
        EXPECT_EQ(describe(batch), c.expected) << c.name;
    }
}

class FsWatcherLive : public ::testing::Test {
protected:
    test::ScratchDir scratch{"fs-watcher"};
    fs::path root = fs::canonical(scratch.path());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<FsBatch> batches;

    FsWatcher::Handler recorder() {
        return [this](FsBatch batch) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(batch));
            arrived.notify_all();
        };
    }
    // Waits until `quiet` passes without a new batch.
    std::vector<FsBatch> settle(std::chrono::milliseconds quiet = 700ms) {
        std::unique_lock lock(mutex);
        for (std::size_t seen = batches.size();;) {
            arrived.wait_for(lock, quiet, [&] { return batches.size() != seen; });
            if (batches.size() == seen) return batches;
            seen = batches.size();
        }
    }
    std::vector<FsEvent> all_events() {
        std::vector<FsEvent> out;
        for (const FsBatch& b : settle()) out.insert(out.end(), b.events.begin(), b.events.end());
        return out;
    }
};

bool has(const std::vector<FsEvent>& events, FsEventKind kind, const std::vector<fs::path>& paths) {
    return std::ranges::any_of(events, [&](const FsEvent& e) { return e.kind == kind && e.paths == paths; });
}

// The kernel's own view of one script, as inotifywait reports it, against
// what the watcher delivers: every creation, rename and removal it saw is in
// the batches, renames paired into one event, and each kind of change of a
// path at most once in a batch.
TEST_F(FsWatcherLive, ReportsWhatInotifywaitSeesInMergedBatches) {
    if (!test::shell_output("command -v inotifywait")) GTEST_SKIP() << "inotifywait (inotify-tools) not installed";
    fs::create_directories(root / "tree" / "old");
    std::ofstream(root / "tree" / "old" / "keep.txt") << "k";
    const fs::path log_file = root / "inotifywait.log";
    const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    const pid_t reference =
        test::spawn_program({"inotifywait", "-m", "-r", "-q", "--format", "%e|%w%f", (root / "tree").string()}, log_fd);
    ::close(log_fd);
    ASSERT_GT(reference, 0);

    auto watcher = FsWatcher::create(200ms, recorder());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(root / "tree", WatchMode::Recursive));
    std::this_thread::sleep_for(400ms);  // both watchers in place

    const std::string script = "cd " + test::shell_quote((root / "tree").string()) +
                               " && touch a.txt && echo more >> a.txt && echo again >> a.txt"
                               " && mkdir -p fresh/inner && echo x > fresh/inner/deep.txt"
                               " && mv a.txt b.txt && mv old renamed && echo y > renamed/keep.txt"
                               " && rm renamed/keep.txt";
    ASSERT_TRUE(test::shell_output(script));
    const std::vector<FsEvent> events = all_events();
    test::stop_program(reference);

    const fs::path tree = root / "tree";
    EXPECT_TRUE(has(events, FsEventKind::Create, {tree / "a.txt"}));
    EXPECT_TRUE(has(events, FsEventKind::Modify, {tree / "a.txt", tree / "b.txt"}));
    EXPECT_TRUE(has(events, FsEventKind::Modify, {tree / "old", tree / "renamed"}));
    // A file made in folders that appeared with the script is seen.
    EXPECT_TRUE(has(events, FsEventKind::Create, {tree / "fresh" / "inner" / "deep.txt"}));
    // Watches of a renamed folder follow its new name.
    EXPECT_TRUE(has(events, FsEventKind::Remove, {tree / "renamed" / "keep.txt"}));

    // Whatever inotifywait saw created or deleted, we saw too.
    std::ifstream in(log_file);
    std::string line;
    std::size_t compared = 0;
    while (std::getline(in, line)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string flags = line.substr(0, bar);
        const fs::path path = line.substr(bar + 1);
        if (flags.find("CREATE") != std::string::npos) {
            ++compared;
            EXPECT_TRUE(has(events, FsEventKind::Create, {path})) << line;
        } else if (flags.find("DELETE") != std::string::npos && flags.find("SELF") == std::string::npos) {
            ++compared;
            EXPECT_TRUE(has(events, FsEventKind::Remove, {path})) << line;
        }
    }
    EXPECT_GE(compared, 3U);

    // One kind of change of one path at most once per batch.
    for (const FsBatch& batch : settle()) {
        std::set<std::pair<int, std::string>> seen;
        for (const FsEvent& e : batch.events) {
            if (e.paths.size() != 1) continue;
            EXPECT_TRUE(seen.emplace(static_cast<int>(e.kind), e.paths[0].string()).second)
                << "repeated in a batch: " << e.paths[0];
        }
    }
}

TEST_F(FsWatcherLive, ChangesInsideADebounceWindowArriveAsOneBatch) {
    auto watcher = FsWatcher::create(200ms, recorder());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(root, WatchMode::Recursive));
    for (int i = 0; i < 5; ++i) std::ofstream(root / ("f" + std::to_string(i))) << i;
    const auto got = settle();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].events.size(), 5U);
    EXPECT_TRUE(got[0].errors.empty());
}

TEST_F(FsWatcherLive, ANonRecursiveWatchSeesOnlyItsOwnEntries) {
    fs::create_directories(root / "below");
    auto watcher = FsWatcher::create(100ms, recorder());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(root, WatchMode::NonRecursive));
    std::ofstream(root / "below" / "hidden.txt") << "x";
    std::ofstream(root / "top.txt") << "x";
    const auto events = all_events();
    EXPECT_TRUE(has(events, FsEventKind::Create, {root / "top.txt"}));
    EXPECT_FALSE(has(events, FsEventKind::Create, {root / "below" / "hidden.txt"}));
}

TEST(FsWatcher, WatchingAMissingFolderFailsWithTheSystemsMessage) {
    auto watcher = FsWatcher::create(100ms, [](FsBatch) {});
    ASSERT_TRUE(watcher);
    auto watched = (*watcher)->watch("/nonexistent/tavik-watch", WatchMode::Recursive);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(), "No such file or directory: /nonexistent/tavik-watch");
}

}  // namespace
}  // namespace tavik::platform
