#include "state/workspace_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::FsEvent;
using platform::FsEventKind;
using platform::FsModifyKind;

FsEvent changed(fs::path path, Clock::time_point time) {
    return FsEvent{FsEventKind::Modify, FsModifyKind::Data, {std::move(path)}, time};
}

TEST(WorkspaceWatcherFilter, KeepsDocumentsChangedByOthers) {
    const fs::path root = "/work/p";
    const fs::path managed = root / ".tavik";
    const auto now = Clock::now();
    const std::vector<FsEvent> events = {
        changed(managed, now),                                        // the folder itself
        changed(root / "media.mov", now),                             // outside .tavik
        changed(managed / "project.tavik", now),                      // kept
        changed(managed / "session.lock", now),                       // *.lock
        changed(managed / "lock", now),                               // kept: no extension
        changed(managed / "materialization.json", now),               // top-level stamp
        changed(managed / "sequences" / "materialization.json", now), // kept: in a subfolder
        changed(managed / "autosave" / "a.tavik", now),
        changed(managed / "cache" / "proxies-v1" / "x.mp4", now),
        changed(managed / ".git" / "index", now),
        changed(managed / "project.tavik", now + 1s),                 // repeat
        changed(managed / "stamped.tavik", now),                      // own write
        changed(managed / "old-stamp.tavik", now),                    // own write, long before
        // A rename carries both names; each is judged on its own.
        FsEvent{FsEventKind::Modify, FsModifyKind::Name, {managed / "cache" / "tmp", managed / "captions.srt"}, now},
    };
    const SelfWrites stamps = {{managed / "stamped.tavik", now + 3s},
                               {managed / "old-stamp.tavik", now - 5s}};
    const std::vector<fs::path> expected = {managed / "project.tavik", managed / "lock",
                                            managed / "sequences" / "materialization.json",
                                            managed / "old-stamp.tavik", managed / "captions.srt"};
    EXPECT_EQ(collect_external_paths(events, stamps, root), expected);
}

TEST(WorkspaceWatcherFilter, ATemporaryCountsWithItsStampedFile) {
    const fs::path root = "/work/p";
    const fs::path managed = root / ".tavik";
    const auto now = Clock::now();
    const std::vector<FsEvent> events = {
        changed(managed / "storage" / "notes.json.tmp.4242", now),
        changed(managed / "storage" / "notes.json.tmp.4242.0b6c3a52-7f3e-4c55-9d43-61a4c1b7d0e1", now),
        changed(managed / "storage" / "notes.json.tmp.", now),       // kept: no process number
        changed(managed / "storage" / "notes.json.tmp.42x", now),    // kept: not our form
        changed(managed / "storage" / "other.json.tmp.4242", now),   // kept: its file is not stamped
    };
    const SelfWrites stamps = {{managed / "storage" / "notes.json", now}};
    const std::vector<fs::path> expected = {managed / "storage" / "notes.json.tmp.",
                                            managed / "storage" / "notes.json.tmp.42x",
                                            managed / "storage" / "other.json.tmp.4242"};
    EXPECT_EQ(collect_external_paths(events, stamps, root), expected);
}

TEST(WorkspaceWatcherFilter, NothingLeftIsAnEmptyList) {
    const fs::path root = "/work/p";
    EXPECT_TRUE(collect_external_paths({changed(root / ".tavik" / "cache" / "x", Clock::now())}, {}, root).empty());
}

class WorkspaceWatcherLive : public ::testing::Test {
protected:
    test::ScratchDir scratch{"workspace-watcher"};
    fs::path root = scratch.path() / "project";
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<fs::path>> batches;

    void SetUp() override { fs::create_directories(root / ".tavik" / "sequences"); }

    WorkspaceWatcher::Callback recorder() {
        return [this](std::vector<fs::path> paths) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(paths));
            changed.notify_all();
        };
    }
    bool wait_for_batches(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return batches.size() >= count; });
    }
    static void touch(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
};

TEST_F(WorkspaceWatcherLive, ReportsAnOutsideEditOnceAndSkipsStampedWrites) {
    auto watcher = WorkspaceWatcher::create(root, recorder());
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    EXPECT_EQ((*watcher)->root(), root);

    const fs::path stamped = root / ".tavik" / "project.tavik";
    (*watcher)->stamp_self_write(stamped);
    touch(stamped, "saved by us");
    const fs::path outside = root / ".tavik" / "sequences" / "main.tavik";
    touch(outside, "one");
    touch(outside, "two");
    ASSERT_TRUE(wait_for_batches(1, 5s));
    std::this_thread::sleep_for(2 * WATCH_DEBOUNCE);
    std::lock_guard lock(mutex);
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0], std::vector<fs::path>{outside});
}

TEST_F(WorkspaceWatcherLive, AStampedWriteThroughItsTemporaryIsNotReported) {
    fs::create_directories(root / ".tavik" / "media");
    auto watcher = WorkspaceWatcher::create(root, recorder());
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    // As an atomic write does it: the temporary beside the file, then renamed over it.
    const fs::path index = root / ".tavik" / "media" / "index.tavik";
    (*watcher)->stamp_self_write(index);
    const fs::path temporary = utils::tmp_path_for(index);
    touch(temporary, "index");
    fs::rename(temporary, index);
    const fs::path outside = root / ".tavik" / "sequences" / "main.tavik";
    touch(outside, "edited elsewhere");
    ASSERT_TRUE(wait_for_batches(1, 5s));
    std::this_thread::sleep_for(2 * WATCH_DEBOUNCE);
    std::lock_guard lock(mutex);
    std::vector<fs::path> reported;
    for (const auto& batch : batches) reported.insert(reported.end(), batch.begin(), batch.end());
    EXPECT_EQ(reported, std::vector<fs::path>{outside});
}

TEST_F(WorkspaceWatcherLive, WatchesFoldersCreatedLater) {
    auto watcher = WorkspaceWatcher::create(root, recorder());
    ASSERT_TRUE(watcher);
    fs::create_directories(root / ".tavik" / "captions");
    std::this_thread::sleep_for(50ms);
    const fs::path late = root / ".tavik" / "captions" / "en.srt";
    touch(late, "1");
    ASSERT_TRUE(wait_for_batches(1, 5s));
    // The new folder may come in a batch of its own before its file.
    for (int i = 0; i < 20; ++i) {
        {
            std::lock_guard lock(mutex);
            for (const auto& batch : batches) {
                if (std::find(batch.begin(), batch.end(), late) != batch.end()) return;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no event for a file in a folder made after the start";
}

TEST_F(WorkspaceWatcherLive, AMissingManagedFolderIsRefused) {
    const fs::path bare = scratch.path() / "bare";
    fs::create_directories(bare);
    auto watcher = WorkspaceWatcher::create(bare, recorder());
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error().to_string(),
              "IO error: workspace .tavik/ does not exist: " + (bare / ".tavik").string());
}

}  // namespace
}  // namespace tavik::state
