// The project watcher commands: only the window's own open folder is
// watched, with every media path handed on, and a window keeps one watcher.

#include "commands/project/watch.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/project_folder_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

class WatchCommands : public testing::ProjectFolderTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_watch_commands(dispatcher_));
        root_ = make_project("project");
    }
    // The root of the window's watcher, or "none".
    std::string watched() {
        auto slot = state().project.project_watcher.lock();
        return *slot ? (*slot)->root().string() : "none";
    }
    fs::path root_;
};

constexpr std::string_view kNotActive =
    R"(error:{"code":"EditRejected","details":"watcher root does not belong to the active project"})";

TEST_F(WatchCommands, RefusesEveryFolderButTheWindowsOpenProject) {
    const fs::path other = make_project("other");
    EXPECT_EQ(call("start_project_watcher", {{"projectRoot", root_.string()}}), kNotActive) << "untitled window";
    open_in_window(root_);
    fs::create_directory_symlink(other, scratch_.path() / "link-to-other");
    EXPECT_EQ(call("start_project_watcher", {{"projectRoot", other.string()}}), kNotActive);
    EXPECT_EQ(call("start_project_watcher", {{"projectRoot", (scratch_.path() / "link-to-other").string()}}),
              kNotActive);
    EXPECT_TRUE(call("start_project_watcher", {{"projectRoot", (scratch_.path() / "missing").string()}})
                    .starts_with(R"(error:{"code":"Io","details":"resolve watcher root: )"));
    EXPECT_EQ(watched(), "none");
}

TEST_F(WatchCommands, StartsThroughALinkOrTrailingSlashAndKeepsOneWatcher) {
    const fs::path outside = scratch_.path() / "footage";
    fs::create_directories(outside);
    open_in_window(root_, {(root_ / "a.mov").string(), (outside / "b.mov").string(), (root_ / "a.mov").string()});
    fs::create_directory_symlink(root_, scratch_.path() / "link");

    EXPECT_EQ(call("start_project_watcher", {{"projectRoot", (scratch_.path() / "link").string()}}), "json:null");
    EXPECT_EQ(watched(), fs::canonical(root_).string());
    EXPECT_EQ(call("start_project_watcher", {{"projectRoot", root_.string() + "/"}}), "json:null");
    {
        auto slot = state().project.project_watcher.lock();
        ASSERT_TRUE(*slot);
        // The media folder outside the project was handed on and is watched.
        EXPECT_TRUE((*slot)->covered().contains(fs::canonical(outside)));
    }
    EXPECT_EQ(call("stop_project_watcher", nlohmann::json::object()), "json:null");
    EXPECT_EQ(watched(), "none");
    EXPECT_EQ(call("stop_project_watcher", nlohmann::json::object()), "json:null");
}

TEST(WatchTargets, EveryMediaPathInOrderWithDuplicates) {
    types::ProjectState project;
    for (const char* path : {"/p/a.mov", "/elsewhere/b.wav", "/p/a.mov", "/gone/c.png"}) {
        types::MediaItem item;
        item.file_path = path;
        project.media_items.push_back(item);
    }
    const std::vector<fs::path> expected{"/p/a.mov", "/elsewhere/b.wav", "/p/a.mov", "/gone/c.png"};
    EXPECT_EQ(watch_targets(project), expected);
}

}  // namespace
}  // namespace tavik::commands::project
