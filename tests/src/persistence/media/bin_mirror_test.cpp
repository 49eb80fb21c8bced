// The bin mirror at open on a real project folder: bin names, directories,
// adopted bins, links replaced by copies and files moved into their bins.

#include "persistence/media/bin_mirror.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/commands/project/project_window_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using window_testing::fixed_id;
using window_testing::read_file;
using window_testing::write_file;

class BinMirror : public window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({}); }
    BinMirrorReport mirror() { return runtime::block_on(materialize_bin_on_open(root_, *state_)); }
};

TEST_F(BinMirror, AnEmptyProjectReportsNothing) {
    const BinMirrorReport report = mirror();
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(bin_mirror_payload(report).dump(), R"({"materialized_links":0,"moved_files":0,"renamed_bins":[]})");
}

TEST_F(BinMirror, BringsBinsAndFoldersIntoAgreement) {
    write_file(root_ / "A/B/adopted.mov", "adopt");
    write_file(root_ / "loose.mov", "loose");
    write_file(root_ / "Takes./odd.mov", "odd");
    write_file(root_ / ".tavik/inside.mov", "sidecar");
    write_file(scratch_.path() / "outside.mov", "out");
    edit([&](types::ProjectState& p) {
        p.media_folders = {{fixed_id(1), "Clips", std::nullopt}, {fixed_id(2), "Clips", std::nullopt}};
        p.media_items = {item_at(10, root_ / "A/B/adopted.mov"), item_at(11, root_ / "loose.mov", fixed_id(2)),
                         item_at(12, root_ / "Takes./odd.mov"), item_at(13, root_ / ".tavik/inside.mov"),
                         item_at(14, scratch_.path() / "outside.mov", fixed_id(1)),
                         item_at(15, root_ / "gone.mov", fixed_id(1))};
        p.media_items[5].is_offline = true;
    });

    const BinMirrorReport report = mirror();
    EXPECT_EQ(report.renamed_bins, (std::vector<std::pair<std::string, std::string>>{{"Clips", "Clips (1)"}}));
    EXPECT_EQ(report.moved_files, 2u);
    EXPECT_EQ(report.materialized_links, 0u);
    EXPECT_TRUE(fs::is_directory(root_ / "Clips"));

    const auto p = project();
    ASSERT_EQ(p.media_folders.size(), 4u);
    EXPECT_EQ(p.media_folders[2].name, "A");
    EXPECT_EQ(p.media_folders[3].name, "B");
    EXPECT_EQ(p.media_items[0].folder_id, p.media_folders[3].id);
    EXPECT_EQ(p.media_items[0].file_path, (root_ / "A/B/adopted.mov").string());
    EXPECT_EQ(p.media_items[1].file_path, (root_ / "Clips (1)/loose.mov").string());
    EXPECT_EQ(read_file(root_ / "Clips (1)/loose.mov"), "loose");
    // No bin for an unsafe directory name: the file comes to the top.
    EXPECT_EQ(p.media_items[2].file_path, (root_ / "odd.mov").string());
    EXPECT_EQ(p.media_items[3].file_path, (root_ / ".tavik/inside.mov").string());
    EXPECT_EQ(p.media_items[4].file_path, (scratch_.path() / "outside.mov").string());
    EXPECT_TRUE(p.is_dirty);

    // A second open finds everything in place.
    EXPECT_TRUE(mirror().empty());
}

TEST_F(BinMirror, LinksToProjectFilesBecomeCopies) {
    write_file(root_ / "source.mov", "bytes");
    fs::create_symlink(root_ / "source.mov", root_ / "link.mov");
    write_file(scratch_.path() / "far.mov", "far");
    fs::create_symlink(scratch_.path() / "far.mov", root_ / "far-link.mov");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "link.mov"), item_at(11, root_ / "far-link.mov")};
    });
    const BinMirrorReport report = mirror();
    EXPECT_EQ(report.materialized_links, 1u);
    EXPECT_FALSE(fs::is_symlink(root_ / "link.mov"));
    EXPECT_EQ(read_file(root_ / "link.mov"), "bytes");
    EXPECT_EQ(read_file(root_ / "source.mov"), "bytes");
    EXPECT_TRUE(fs::is_symlink(root_ / "far-link.mov"));
    EXPECT_TRUE(fs::is_empty(root_ / ".tavik/cache/import"));
    const auto lines = audit();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "action=bin-desymlink path=" + (root_ / "link.mov").string() + " copied in place");
}

TEST(DesymlinkInPlace, AFailedCopyLeavesTheLinkAndNoStagedFile) {
    test::ScratchDir scratch("desymlink");
    const fs::path root = fs::canonical(scratch.path());
    fs::create_symlink(root / "missing-target", root / "link");
    EXPECT_TRUE(desymlink_in_place(root, root / "link", root / "missing-target"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::is_empty(root / ".tavik/cache/import"));
}

}  // namespace
}  // namespace tavik::commands::project
