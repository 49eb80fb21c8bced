#include "state/project_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs_watcher.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::FsEvent;
using platform::FsEventKind;
using platform::FsModifyKind;
using Strings = std::vector<std::string>;

FsEvent event(FsEventKind kind, std::vector<fs::path> paths, FsModifyKind modify = FsModifyKind::None) {
    return FsEvent{kind, modify, std::move(paths), Clock::now()};
}

nlohmann::json payload(const std::string& path, const std::string& kind) {
    return nlohmann::json{{"paths", nlohmann::json::array({path})}, {"kind", kind}};
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ProjectWatcherTest : public ::testing::Test {
protected:
    test::ScratchDir scratch{"project-watcher"};
    fs::path root = fs::canonical(scratch.path()) / "project";
    ipc::testing::FakeApp app;

    void SetUp() override { fs::create_directories(root / ".tavik"); }

    // The project:files-changed payloads emitted so far, after `quiet`
    // without a new one.
    std::vector<nlohmann::json> files_changed(std::chrono::milliseconds quiet = 700ms) {
        std::size_t seen = 0;
        for (;;) {
            std::this_thread::sleep_for(quiet);
            const auto now = app.emitted().size();
            if (now == seen) break;
            seen = now;
        }
        std::vector<nlohmann::json> out;
        for (const auto& e : app.emitted()) {
            if (e.event == PROJECT_FILES_CHANGED_EVENT) out.push_back(e.payload);
        }
        return out;
    }
};

TEST_F(ProjectWatcherTest, SortsABatchByKindAndLeavesTheManagedFolderOut) {
    const fs::path outside = "/media/cards/clip.mov";
    const std::vector<FsEvent> batch = {
        event(FsEventKind::Create, {root / "a.mov"}),
        event(FsEventKind::Modify, {root / ".tavik" / "project.tavik"}, FsModifyKind::Data),
        event(FsEventKind::Create, {root / ".tavik"}),
        event(FsEventKind::Modify, {root / "sub" / "b.mov", root / "sub" / "c.mov"}, FsModifyKind::Name),
        event(FsEventKind::Remove, {outside}),
        event(FsEventKind::Modify, {root / "a.mov"}, FsModifyKind::Data),
        event(FsEventKind::Modify, {root / "a.mov"}, FsModifyKind::Data),
        event(FsEventKind::Other, {root / "ignored"}),
        // A folder whose name only begins like the managed one is the project's.
        event(FsEventKind::Create, {root / ".tavik-notes.txt"}),
    };
    const ProjectFileChanges changes = project_file_changes(batch, root, Clock::now());
    EXPECT_EQ(changes.created, (Strings{"a.mov", ".tavik-notes.txt"}));
    // Both names of a rename are modifications; repeats are kept.
    EXPECT_EQ(changes.modified, (Strings{"sub/b.mov", "sub/c.mov", "a.mov", "a.mov"}));
    EXPECT_EQ(changes.removed, (Strings{outside.string()}));
}

TEST_F(ProjectWatcherTest, AStampHidesItsPathForHalfASecond) {
    const fs::path stamped = root / "render.mov";
    write(stamped, "x");
    stamp_project_self_write(stamped);
    const auto now = Clock::now();
    const std::vector<FsEvent> batch = {event(FsEventKind::Modify, {stamped}, FsModifyKind::Data),
                                        event(FsEventKind::Modify, {root / "other.mov"}, FsModifyKind::Data)};
    EXPECT_EQ(project_file_changes(batch, root, now).modified, (Strings{"other.mov"}));
    EXPECT_EQ(project_file_changes(batch, root, now + 600ms).modified, (Strings{"render.mov", "other.mov"}));
}

TEST_F(ProjectWatcherTest, AStampForAFileNotYetMadeUsesItsCanonicalFolder) {
    fs::create_directories(root / "real");
    fs::create_symlink(root / "real", root / "link");
    stamp_project_self_write(root / "link" / "new.mov");  // does not exist yet
    const std::vector<FsEvent> batch = {event(FsEventKind::Create, {root / "real" / "new.mov"})};
    EXPECT_TRUE(project_file_changes(batch, root, Clock::now()).created.empty());
}

TEST_F(ProjectWatcherTest, StartRefusesWhatIsNotAFolder) {
    write(root / "file.txt", "x");
    for (const fs::path& target : {root / "file.txt", root / "missing"}) {
        auto watcher = ProjectWatcher::start(&app, target, {});
        ASSERT_FALSE(watcher);
        EXPECT_EQ(watcher.error().to_string(), "IO error: Watch target is not a directory: " + target.string());
    }
}

TEST_F(ProjectWatcherTest, EmitsOneEventPerKindInOrderAndHidesTheManagedFolderAndOwnWrites) {
    write(root / "old.mov", "o");
    write(root / "gone.mov", "g");
    auto watcher = ProjectWatcher::start(&app, root, {});
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    std::this_thread::sleep_for(100ms);
    write(root / ".tavik" / "project.tavik", "saved by the window");
    stamp_project_self_write(root / "own.mov");  // the window's own write, announced first
    write(root / "own.mov", "rendered here");
    fs::remove(root / "gone.mov");
    write(root / "old.mov", "changed");
    write(root / "new.mov", "n");
    const auto payloads = files_changed();
    ASSERT_EQ(payloads.size(), 3U) << nlohmann::json(payloads).dump();
    EXPECT_EQ(payloads[0], payload("new.mov", "created"));
    EXPECT_EQ(payloads[1], payload("old.mov", "modified"));
    EXPECT_EQ(payloads[2], payload("gone.mov", "removed"));
}

TEST_F(ProjectWatcherTest, ExternalMediaFoldersAreWatchedWithAbsolutePaths) {
    const fs::path card = fs::canonical(scratch.path()) / "card";
    fs::create_directories(card / "nested");
    auto watcher = ProjectWatcher::start(&app, root, {card / "a.mov", card / "nested" / "b.mov", root / "in.mov"});
    ASSERT_TRUE(watcher);
    // The project folder and the card; the nested folder is its own, not covered by a one-level watch.
    EXPECT_EQ(watcher->covered(), (std::set<fs::path>{root, card, card / "nested"}));
    write(card / "a.mov", "new take");
    const auto payloads = files_changed();
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0]["paths"], nlohmann::json::array({(card / "a.mov").string()}));
}

TEST_F(ProjectWatcherTest, OneCoverageCallAddsAtMostSixtyFourFolders) {
    const fs::path media = fs::canonical(scratch.path()) / "media";
    std::vector<fs::path> first;
    for (int i = 0; i < 70; ++i) {
        fs::create_directories(media / std::to_string(i));
        first.push_back(media / std::to_string(i) / "clip.mov");
    }
    first.push_back(media / "3" / "second-clip.mov");  // same folder again
    first.push_back(scratch.path() / "absent" / "x.mov");  // skipped silently
    log::Capture capture;
    auto watcher = ProjectWatcher::start(&app, root, first);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->covered().size(), 1U + 64U);
    const auto warned = capture.with_message(
        "project watcher covers 64 external media folders; 6 more are unwatched — link them as media folders to "
        "include them");
    EXPECT_EQ(warned.size(), 1U);
    // A later call (the next import) takes the rest.
    watcher->cover_media(first);
    EXPECT_EQ(watcher->covered().size(), 1U + 70U);
}

TEST_F(ProjectWatcherTest, MovedIntoTheOptionalSlotTheWatcherKeepsWorking) {
    std::optional<ProjectWatcher> slot;
    {
        auto started = ProjectWatcher::start(&app, root, {});
        ASSERT_TRUE(started);
        slot = std::move(*started);
    }
    std::this_thread::sleep_for(50ms);
    write(root / "late.mov", "l");
    EXPECT_EQ(files_changed().size(), 1U);
    slot.reset();  // stops it
    write(root / "after.mov", "a");
    EXPECT_EQ(files_changed().size(), 1U);
}

}  // namespace
}  // namespace tavik::state
