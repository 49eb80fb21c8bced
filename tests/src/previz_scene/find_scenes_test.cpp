// The scene walk on a real tree: sorted, links not followed, hidden folders
// skipped, four levels deep at most.

#include "previz_scene/find_scenes.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::previz_scene {
namespace {

namespace fs = std::filesystem;

TEST(FindScenes, WalksTheProjectTree) {
    test::ScratchDir dir("previz-find-scenes");
    const fs::path p = dir.path() / "project";
    const auto scene = [&](const fs::path& folder) { test::write_text(p / folder / "scene.json", "{}"); };
    scene("Previz/Kitchen");
    scene("Previz/Attic");
    scene("Shots/a/b/Deep");        // an entry four levels down: found
    scene("Shots/a/b/c/Deeper");    // five levels down: not searched
    scene(".tavik/Hidden");
    scene("Previz/Kitchen/Inner");  // inside a scene folder: not searched
    scene("Outside/Real");
    fs::create_directories(p / "Links");
    fs::create_directory_symlink(p / "Outside" / "Real", p / "Links" / "Linked");
    fs::create_directories(p / "Previz" / "LinkedFile");
    fs::create_symlink(p / "Previz" / "Kitchen" / "scene.json", p / "Previz" / "LinkedFile" / "scene.json");
    fs::create_directories(p / "Previz" / "NotAFile" / "scene.json");

    std::vector<fs::path> found;
    find_scenes::walk(p, 1, found);
    EXPECT_EQ(found, (std::vector<fs::path>{p / "Outside/Real", p / "Previz/Attic", p / "Previz/Kitchen",
                                            p / "Shots/a/b/Deep"}));
    std::vector<fs::path> none;
    find_scenes::walk(p / "missing", 1, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tavik::previz_scene
