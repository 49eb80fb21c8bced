#include "state/auto_save/snapshot_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::auto_save {
namespace {
namespace fs = std::filesystem;

ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
// The shell's own view: `diff -r` of two trees, empty when they match.
int diff_r(const fs::path& a, const fs::path& b) {
    return std::system(("diff -r --no-dereference " + a.string() + " " + b.string() + " >/dev/null").c_str());
}

class SnapshotCopy : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"snapshot-copy"};
    fs::path src_ = scratch_.path() / "src";
    fs::path dst_ = scratch_.path() / "dst";
};

TEST_F(SnapshotCopy, CopyModeLeavesOutWholeSkippedPathsOnly) {
    test::write_text(src_ / "a.txt", "a");
    test::write_text(src_ / "media" / "m.bin", "top media");
    test::write_text(src_ / "ai-studio" / "media" / "x.png", "x");
    test::write_text(src_ / "ai-studio" / "graph.json", "{}");
    test::write_text(src_ / "deep" / "b" / "c" / "d" / "e.txt", "deep");
    ASSERT_TRUE(runtime::block_on(copy_tree_skipping(src_, dst_, {fs::path("ai-studio") / "media"})));
    EXPECT_FALSE(fs::exists(dst_ / "ai-studio" / "media"));
    EXPECT_EQ(test::read_text(dst_ / "ai-studio" / "graph.json"), "{}");
    // "media" names only the top-level folder, not ai-studio/media.
    EXPECT_EQ(test::read_text(dst_ / "media" / "m.bin"), "top media");
    EXPECT_EQ(test::read_text(dst_ / "deep" / "b" / "c" / "d" / "e.txt"), "deep");
    EXPECT_NE(inode(dst_ / "a.txt"), inode(src_ / "a.txt"));

    fs::path whole = scratch_.path() / "whole";
    ASSERT_TRUE(runtime::block_on(copy_tree(src_, whole)));
    EXPECT_EQ(diff_r(src_, whole), 0);
}

TEST_F(SnapshotCopy, SymbolicLinksAreRecreatedNeverFollowed) {
    test::write_text(src_ / "folder" / "inside.txt", "in");
    fs::create_directories(src_ / "links");
    fs::create_directory_symlink("../folder", src_ / "links" / "to-folder");
    fs::create_symlink("nowhere/at/all", src_ / "links" / "dangling");
    ASSERT_TRUE(runtime::block_on(copy_tree(src_, dst_)));
    EXPECT_TRUE(fs::is_symlink(dst_ / "links" / "to-folder"));
    EXPECT_EQ(fs::read_symlink(dst_ / "links" / "to-folder"), "../folder");
    EXPECT_EQ(fs::read_symlink(dst_ / "links" / "dangling"), "nowhere/at/all");
    EXPECT_EQ(diff_r(src_, dst_), 0);

    // An entry already where a link goes fails with the link's path.
    fs::path again = scratch_.path() / "again";
    test::write_text(again / "links" / "dangling", "in the way");
    auto copied = runtime::block_on(copy_tree(src_, again));
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.error().to_string().find("copy symlink " + (again / "links").string()), std::string::npos)
        << copied.error().to_string();
}

TEST_F(SnapshotCopy, LinkModeHardLinksAndLeavesOutStagingFilesWithAUuid) {
    test::write_text(src_ / "clip.mp4", "video");
    test::write_text(src_ / "sub" / "still.png", "png");
    test::write_text(src_ / "clip.mp4.publish-0f8fad5b-d9cb-469f-a165-70867728950e", "half");
    test::write_text(src_ / "clip.mp4.tmp.1234.0f8fad5b-d9cb-469f-a165-70867728950e", "half");
    test::write_text(src_ / "notes.tmp", "kept");
    test::write_text(src_ / "notes.tmp.1234", "kept too");
    test::write_text(dst_ / "sub" / "still.png", "older");  // already there: copied over instead
    ASSERT_TRUE(runtime::block_on(walk_tree(std::nullopt, src_, dst_)));
    EXPECT_EQ(inode(dst_ / "clip.mp4"), inode(src_ / "clip.mp4"));
    EXPECT_EQ(fs::hard_link_count(src_ / "clip.mp4"), 2u);
    EXPECT_EQ(test::read_text(dst_ / "sub" / "still.png"), "png");
    EXPECT_NE(inode(dst_ / "sub" / "still.png"), inode(src_ / "sub" / "still.png"));
    EXPECT_FALSE(fs::exists(dst_ / "clip.mp4.publish-0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(fs::exists(dst_ / "clip.mp4.tmp.1234.0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(test::read_text(dst_ / "notes.tmp"), "kept");
    EXPECT_EQ(test::read_text(dst_ / "notes.tmp.1234"), "kept too");
}

TEST_F(SnapshotCopy, LinkingCopiesOnlyTheNamedChildFoldersByLink) {
    test::write_text(src_ / "media" / "a.png", "a");
    test::write_text(src_ / "graph" / "g.json", "g");
    test::write_text(src_ / "top.json", "t");
    const std::string odd = "\xff\xfe";
    test::write_text(src_ / odd / "b.png", "b");
    ASSERT_TRUE(runtime::block_on(copy_tree_linking(src_, dst_, {"media", odd})));
    EXPECT_EQ(inode(dst_ / "media" / "a.png"), inode(src_ / "media" / "a.png"));
    EXPECT_NE(inode(dst_ / "graph" / "g.json"), inode(src_ / "graph" / "g.json"));
    EXPECT_NE(inode(dst_ / "top.json"), inode(src_ / "top.json"));
    EXPECT_EQ(test::read_text(dst_ / odd / "b.png"), "b");
}

TEST_F(SnapshotCopy, APipeCannotBeCopiedInCopyMode) {
    fs::create_directories(src_);
    ASSERT_EQ(::mkfifo((src_ / "pipe").c_str(), 0600), 0);
    auto copied = runtime::block_on(copy_tree(src_, dst_));
    ASSERT_FALSE(copied);
    EXPECT_TRUE(copied.error().to_string().starts_with("IO error: ")) << copied.error().to_string();
}

TEST(SnapshotStagingNames, OnlyNamesCarryingAUuidAreStaging) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_TRUE(is_uuid_staging_name("a.json.publish-" + uuid));
    EXPECT_TRUE(is_uuid_staging_name("a.json.tmp.77." + uuid));
    EXPECT_FALSE(is_uuid_staging_name("a.json.tmp"));
    EXPECT_FALSE(is_uuid_staging_name("a.json.tmp.77"));
    EXPECT_FALSE(is_uuid_staging_name("a.json.tmp." + uuid));  // no process id
    EXPECT_FALSE(is_uuid_staging_name("a.json.publish-" + uuid.substr(1)));
    EXPECT_FALSE(is_uuid_staging_name(uuid));
}

}  // namespace
}  // namespace tavik::commands::auto_save
