// Bin names as directory names, bin directories, and media placed into the
// bin whose directory holds their file.

#include "persistence/folder_dirs.hpp"

#include <gtest/gtest.h>

#include "src/commands/project/media_folder_ids.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

using folder_testing::bin;
using folder_testing::uid;

TEST(SafePathComponent, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Bin"},
        {"   ", "Bin"},
        {"...", "Bin"},
        {"a/b", "ab"},
        {"a\tb", "a b"},
        {"  a \u2003 b  ", "a b"},
        {"name. ", "name"},
        {"a. .", "a"},
        {".hidden", ".hidden"},
        {"aux ", "aux_"},
        {"Con", "Con_"},
        {"con.mov", "con.mov_"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {".con", ".con"},
        {std::string("a\0b?c", 5), "abc"},
        {"Aufnahmen \u00e9t\u00e9", "Aufnahmen \u00e9t\u00e9"},
        {std::string(300, 'x'), std::string(300, 'x')},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(safe_path_component(name), safe) << name;
}

TEST(CoerceFolderNames, SiblingsMadeDistinctShallowFirst) {
    std::vector<types::MediaFolder> folders = {
        bin(1, "Clips"), bin(2, "Clips"), bin(3, "Clips"), bin(4, "a?"), bin(5, "a"),
        bin(6, "clips"), bin(7, "Clips", 1), bin(8, "x", 9), bin(9, "x"),
    };
    EXPECT_TRUE(coerce_folder_names(folders));
    const std::vector<std::string> names = {"Clips", "Clips (1)", "Clips (2)", "a", "a (1)", "clips", "Clips", "x", "x"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(folders[i].name, names[i]) << i;
    EXPECT_FALSE(coerce_folder_names(folders));
}

TEST(FolderRelativeDir, PathsAndBrokenTrees) {
    const std::vector<types::MediaFolder> folders = {bin(1, "A"), bin(2, "B", 1), bin(3, "Orphan", 99), bin(4, "Loop", 4)};
    EXPECT_EQ(folder_relative_dir(folders, std::nullopt).value(), fs::path());
    EXPECT_EQ(folder_relative_dir(folders, uid(2)).value(), fs::path("A/B"));
    EXPECT_EQ(folder_depth(folders, 1), 1u);
    EXPECT_EQ(folder_depth(folders, 2), 0u);
    EXPECT_EQ(folder_depth(folders, 3), std::numeric_limits<std::size_t>::max());

    auto orphan = folder_relative_dir(folders, uid(3));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().to_string(), "Edit rejected: bin folder " + uid(99).to_string() + " not found");
    auto loop = folder_relative_dir(folders, uid(4));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().to_string(), "Edit rejected: bin folder tree has a cycle at " + uid(4).to_string());
}

TEST(PlaceItemsByDirectory, ItemsFollowTheirDirectories) {
    test::ScratchDir scratch("folder-dirs");
    const fs::path real = fs::canonical(scratch.path()) / "project";
    fs::create_directories(real);
    const fs::path link = fs::canonical(scratch.path()) / "link";
    fs::create_directory_symlink(real, link);

    // "A/B" and a bin whose unsafe name still maps to its safe directory.
    const std::vector<types::MediaFolder> folders = {bin(1, "A"), bin(2, "B", 1), bin(3, "Takes.")};
    auto item = [](std::string path, std::optional<utils::Uuid> folder) {
        types::MediaItem m;
        m.file_path = std::move(path);
        m.folder_id = folder;
        return m;
    };
    std::vector<types::MediaItem> items = {
        item((real / "A/B/in_b.mov").string(), std::nullopt),
        item((real / "top.mov").string(), uid(1)),
        item("/elsewhere/out.mov", uid(1)),
        item((real / "Unmirrored/u.mov").string(), uid(2)),
        item((real / "A/B/kept.mov").string(), utils::Uuid{}),
        item((real / "Takes/t.mov").string(), std::nullopt),
    };
    // Given through a link, the root still matches the canonical paths.
    place_items_by_directory(link, folders, items);
    EXPECT_EQ(items[0].folder_id, uid(2));
    EXPECT_EQ(items[1].folder_id, std::nullopt);
    EXPECT_EQ(items[2].folder_id, uid(1));
    EXPECT_EQ(items[3].folder_id, uid(2));
    EXPECT_EQ(items[4].folder_id, utils::Uuid{});
    EXPECT_EQ(items[5].folder_id, uid(3));
}

TEST(AdoptDirectoryBins, DirectoryChainsBecomeBins) {
    std::vector<types::MediaFolder> folders;
    const auto made = adopt_directory_bins(folders, "A/B");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->second);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].name, "A");
    EXPECT_EQ(folders[0].parent_id, std::nullopt);
    EXPECT_EQ(folders[1].name, "B");
    EXPECT_EQ(folders[1].parent_id, folders[0].id);
    EXPECT_EQ(made->first, folders[1].id);

    const auto again = adopt_directory_bins(folders, "A/B");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::pair(folders[1].id, false));
    for (const fs::path& refused : {fs::path("A/../B"), fs::path("A/B "), fs::path(), fs::path("/abs"),
                                   fs::path("clip."), fs::path("bad\xff")}) {
        EXPECT_FALSE(adopt_directory_bins(folders, refused)) << refused;
    }
    EXPECT_EQ(folders.size(), 2u);
}

}  // namespace
}  // namespace tavik::commands::project
