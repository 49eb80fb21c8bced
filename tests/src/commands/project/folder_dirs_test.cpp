// Bin names as directory names, bin directories, and media placed into the
// bin whose directory holds their file.

#include "commands/project/folder_dirs.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "src/commands/project/project_window_fixture.hpp"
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

// Bin directories on a real folder; the audit lines are the log's own.
class ReconcileFolderDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "p";
        fs::create_directories(root_);
    }
    void file(const fs::path& relative, const std::string& bytes) { window_testing::write_file(root_ / relative, bytes); }
    std::vector<FolderMove> ok(const std::vector<types::MediaFolder>& before,
                               const std::vector<types::MediaFolder>& after) {
        auto moved = reconcile_folder_dirs(root_, before, after);
        EXPECT_TRUE(moved) << moved.error().to_string();
        return moved ? *moved : std::vector<FolderMove>{};
    }
    FolderMove pair(const fs::path& a, const fs::path& b) { return {root_ / a, root_ / b}; }
    test::ScratchDir scratch_{"reconcile"};
    fs::path root_;
};

TEST_F(ReconcileFolderDirs, CreatesMovesParentsFirstAndKeepsUnchangedTrees) {
    const std::vector<types::MediaFolder> tree = {bin(1, "A"), bin(2, "B", 1)};
    EXPECT_TRUE(ok({}, tree).empty());
    EXPECT_TRUE(fs::is_directory(root_ / "A/B"));
    EXPECT_TRUE(ok(tree, tree).empty());
    file("A/B/clip.mov", "x");

    // Parent and child renamed: the parent moves first, the child is found below its new place.
    const auto moved = ok(tree, {bin(1, "A2"), bin(2, "B2", 1)});
    EXPECT_EQ(moved, (std::vector{pair("A", "A2"), pair("A2/B", "A2/B2")}));
    EXPECT_EQ(window_testing::read_file(root_ / "A2/B2/clip.mov"), "x");
    EXPECT_FALSE(fs::exists(root_ / "A"));

    // A bin whose directory is missing gets a new one; nothing is answered for it.
    EXPECT_TRUE(ok({bin(3, "Ghost")}, {bin(3, "Real")}).empty());
    EXPECT_TRUE(fs::is_directory(root_ / "Real"));
}

TEST_F(ReconcileFolderDirs, MergesIntoAnExistingDirectoryWithoutReplacing) {
    file("Old/same.mov", "same bytes");
    file("Old/other.mov", "new version");
    file("Old/Sub/deep.mov", "deep");
    file("Clips/same.mov", "same bytes");
    file("Clips/other.mov", "old version");
    file("Clips/Sub/keep.mov", "keep");
    const auto moved = ok({bin(1, "Old")}, {bin(1, "Clips")});

    EXPECT_EQ(window_testing::read_file(root_ / "Clips/other.mov"), "old version");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/other (2).mov"), "new version");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/Sub/deep.mov"), "deep");
    EXPECT_EQ(window_testing::read_file(root_ / "Clips/same.mov"), "same bytes");
    EXPECT_FALSE(fs::exists(root_ / "Old/same.mov"));
    // The merged subdirectory stays (empty), so its parent stays too.
    EXPECT_TRUE(fs::is_directory(root_ / "Old/Sub"));
    EXPECT_TRUE(fs::is_empty(root_ / "Old/Sub"));

    std::set<FolderMove> got(moved.begin(), moved.end());
    EXPECT_EQ(got, (std::set{pair("Old/other.mov", "Clips/other (2).mov"), pair("Old/Sub/deep.mov", "Clips/Sub/deep.mov"),
                             pair("Old/same.mov", "Clips/same.mov")}));
    EXPECT_EQ(moved.back(), pair("Old/same.mov", "Clips/same.mov"));  // duplicates come after the moves
}

TEST_F(ReconcileFolderDirs, EmptiedMergeSourcesAndRemovedBinsGo) {
    file("Old/a.mov", "a");
    fs::create_directories(root_ / "New");
    ok({bin(1, "Old")}, {bin(1, "New")});
    EXPECT_FALSE(fs::exists(root_ / "Old"));

    // Removed nested bins: the child first, so the emptied parent goes too;
    // a directory that still holds files stays.
    fs::create_directories(root_ / "P/C");
    file("Full/kept.mov", "k");
    EXPECT_TRUE(ok({bin(5, "P"), bin(6, "C", 5), bin(7, "Full")}, {}).empty());
    EXPECT_FALSE(fs::exists(root_ / "P"));
    EXPECT_EQ(window_testing::read_file(root_ / "Full/kept.mov"), "k");
}

TEST_F(ReconcileFolderDirs, AFailedMoveIsRolledBackNewestFirst) {
    for (const char* dir : {"A", "B", "C"}) fs::create_directories(root_ / dir);
    file("A/a.mov", "a");
    file("D", "a file where a bin directory should go");
    auto failed = reconcile_folder_dirs(root_, {bin(1, "A"), bin(2, "B"), bin(3, "C")},
                                        {bin(1, "A2"), bin(2, "B2"), bin(3, "D")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "IO error: move bin directory: File exists (os error 17)");
    EXPECT_EQ(window_testing::read_file(root_ / "A/a.mov"), "a");
    EXPECT_TRUE(fs::is_directory(root_ / "B"));
    EXPECT_FALSE(fs::exists(root_ / "A2"));
    EXPECT_FALSE(fs::exists(root_ / "B2"));
}

TEST_F(ReconcileFolderDirs, RollbackStopsAtAnOccupiedOldPlace) {
    for (const char* dir : {"A", "Y", "C"}) fs::create_directories(root_ / dir);
    file("D", "blocks the last move");
    // A moves away, then Y moves below a new bin named A, whose parent
    // directory now occupies A's old place.
    auto failed = reconcile_folder_dirs(root_, {bin(1, "A"), bin(2, "Y"), bin(3, "C")},
                                        {bin(1, "A2"), bin(5, "A"), bin(2, "sub", 5), bin(3, "D")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "IO error: IO error: move bin directory: File exists (os error 17); cannot restore occupied path " +
                  (root_ / "A").string());
    EXPECT_TRUE(fs::is_directory(root_ / "Y"));  // walked back before the stop
    EXPECT_TRUE(fs::is_directory(root_ / "A2"));  // not walked: stays moved
}

TEST_F(ReconcileFolderDirs, UnknownParentChangesNothing) {
    auto refused = reconcile_folder_dirs(root_, {}, {bin(1, "A"), bin(2, "B", 42)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Edit rejected: bin folder " + uid(42).to_string() + " not found");
    EXPECT_TRUE(fs::is_empty(root_));
}

}  // namespace
}  // namespace tavik::commands::project
