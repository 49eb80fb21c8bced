// The breadth-first scan of a folder on a real tree: order (a level's files
// byte-sorted before deeper levels), the managed folder skipped at every
// depth, the ignored kinds, links, and failures that do not stop the scan.

#include "media/tracked_folder_scan.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::media::tracked_folder_scan {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

std::vector<std::string> relative(const TrackableFiles& scanned, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& file : scanned.files) out.push_back(file.lexically_relative(root).string());
    return out;
}

class TrackedFolderScan : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"tracked-scan"};
    fs::path root_ = scratch_.path() / "Footage";
};

TEST_F(TrackedFolderScan, ListsLevelByLevelInByteOrderAndSkipsWhatIsNotMedia) {
    for (const char* name : {"a.mov", "B.mov", "sub/c.mov", "sub/deeper/d.wav", "Z/e.png", "notes", ".hidden",
                             "setup.sh", "archive.ZIP", "fonts/x.ttf", ".tavik/project.tavik",
                             "sub/.tavik/cache/f.mov", "sub/x.crdownload"}) {
        touch(root_ / name);
    }
    fs::create_directories(root_ / "empty");

    const auto scanned = collect_trackable_files(root_);
    EXPECT_TRUE(scanned.failures.empty());
    EXPECT_EQ(relative(scanned, root_), (std::vector<std::string>{".hidden", "B.mov", "a.mov", "notes", "Z/e.png",
                                                                  "sub/c.mov", "sub/deeper/d.wav"}));
}

TEST_F(TrackedFolderScan, FollowsLinksToFilesOnlyUnderTheLinksOwnPath) {
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    touch(elsewhere / "clip.mov");
    touch(elsewhere / "inside/hidden.mov");
    touch(root_ / "own.mov");
    fs::create_symlink(elsewhere / "clip.mov", root_ / "linked.mov");
    fs::create_symlink(elsewhere / "inside", root_ / "linked-folder");
    fs::create_symlink(elsewhere / "gone.mov", root_ / "broken.mov");
    fs::create_symlink(elsewhere / "clip.mov", root_ / "linked.zip");  // the link's own name decides the kind

    const auto scanned = collect_trackable_files(root_);
    EXPECT_TRUE(scanned.failures.empty());
    EXPECT_EQ(relative(scanned, root_), (std::vector<std::string>{"linked.mov", "own.mov"}));
}

TEST_F(TrackedFolderScan, AnUnreadableFolderIsOneFailureAndTheScanGoesOn) {
    const auto missing = collect_trackable_files(root_);
    EXPECT_TRUE(missing.files.empty());
    ASSERT_EQ(missing.failures.size(), 1u);
    EXPECT_EQ(missing.failures[0].path, root_.string());
    EXPECT_EQ(missing.failures[0].reason, "No such file or directory (os error 2)");

    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from listing a folder";
    touch(root_ / "a/one.mov");
    touch(root_ / "b/locked.mov");
    touch(root_ / "c/three.mov");
    ::chmod((root_ / "b").c_str(), 0);
    const auto scanned = collect_trackable_files(root_);
    ::chmod((root_ / "b").c_str(), 0700);
    EXPECT_EQ(relative(scanned, root_), (std::vector<std::string>{"a/one.mov", "c/three.mov"}));
    ASSERT_EQ(scanned.failures.size(), 1u);
    EXPECT_EQ(scanned.failures[0].path, (root_ / "b").string());
    EXPECT_EQ(scanned.failures[0].reason, "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tavik::commands::media::tracked_folder_scan
