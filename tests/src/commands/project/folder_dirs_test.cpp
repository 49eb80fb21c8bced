// Bin names as directory names, bin directories, and media placed into the
// bin whose directory holds their file.

#include "commands/project/folder_dirs.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

utils::Uuid uid(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
    return *utils::Uuid::parse(text);
}

types::MediaFolder bin(unsigned id, std::string name, std::optional<unsigned> parent = std::nullopt) {
    return {uid(id), std::move(name), parent ? std::optional(uid(*parent)) : std::nullopt};
}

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

}  // namespace
}  // namespace tavik::commands::project
