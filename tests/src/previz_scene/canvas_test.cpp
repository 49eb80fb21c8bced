// Canvas copies on real project trees: made once and never overwritten,
// found by id and by name, listed for the agent, and the folder that takes
// a copy's shot pages. A scene's id never leads outside the canvas.

#include "previz_scene/canvas.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "previz_scene/find_scenes.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::previz_scene {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string scene_text(const std::string& id, const std::string& name) {
    Json scene = Json::parse(test::read_text(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
    scene["id"] = id;
    scene["name"] = name;
    return scene.dump();
}

struct Project {
    test::ScratchDir dir{"previz-canvas"};
    fs::path root = dir.path() / "project";
    fs::path scene(const fs::path& folder, const std::string& id, const std::string& name) {
        test::write_text(root / folder / "scene.json", scene_text(id, name));
        return root / folder;
    }
    fs::path canvas() const { return root / ".tavik" / "ai-studio" / "media" / "Previz"; }
};

TEST(CanvasCopies, CanvasFoldersTakeOnlySceneIds) {
    Project p;
    auto made = canvas::canvas_scene_dir(p.root, std::string(64, 'a'));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, p.canvas() / std::string(64, 'a'));
    EXPECT_TRUE(fs::is_directory(*made));
    for (const std::string& id : {std::string(65, 'a'), std::string(), std::string("a b"), std::string("\u00e9t\u00e9"),
                                  std::string("../../../escape")}) {
        auto refused = canvas::canvas_scene_dir(p.root, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_TRUE(refused.error().to_string().starts_with("Edit rejected: scene id \"")) << refused.error().to_string();
        EXPECT_TRUE(refused.error().to_string().ends_with(" must be letters, digits, - or _"));
    }
    EXPECT_FALSE(fs::exists(p.dir.path() / "escape"));
}

TEST(CanvasCopies, CloningTwiceKeepsTheCopyAndAddsALaterIntent) {
    Project p;
    const fs::path kitchen = p.scene("Previz/Kitchen", "k1", "Kitchen");
    auto copy = canvas::clone_to_canvas(p.root, kitchen);
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_EQ(*copy, p.canvas() / "k1");
    const std::string first = test::read_text(*copy / "scene.json");
    EXPECT_TRUE(first.ends_with("}\n"));
    EXPECT_FALSE(fs::exists(*copy / "intent.json"));

    // The agent edits its copy; the user adds an intent afterwards.
    test::write_text(*copy / "scene.json", scene_text("k1", "Kitchen edited"));
    test::write_text(kitchen / "intent.json", R"({"goal":"x"})");
    auto again = canvas::clone_to_canvas(p.root, kitchen);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *copy);
    EXPECT_EQ(test::read_text(*copy / "scene.json"), scene_text("k1", "Kitchen edited"));
    EXPECT_EQ(test::read_text(*copy / "intent.json"), R"({"goal":"x"})");
    test::write_text(kitchen / "intent.json", R"({"goal":"y"})");
    ASSERT_TRUE(canvas::clone_to_canvas(p.root, kitchen));
    EXPECT_EQ(test::read_text(*copy / "intent.json"), R"({"goal":"x"})");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(p.canvas())) entries += 1 + 0 * e.path().empty();
    EXPECT_EQ(entries, 1u);
    for (const auto& e : fs::directory_iterator(*copy)) EXPECT_FALSE(e.path().filename().native().ends_with(".partial"));

    // A canvas folder is its own copy, returned unread.
    EXPECT_EQ(canvas::clone_to_canvas(p.root, p.canvas() / "nothing-here").value(), p.canvas() / "nothing-here");
    EXPECT_EQ(canvas::copy_of(p.root, kitchen), *copy);
}

// Clones of one scene made at once each stage their own file: one copy
// lands whole and no staging file is left.
TEST(CanvasCopies, ClonesMadeAtOnceLeaveOneWholeCopy) {
    Project p;
    const fs::path kitchen = p.scene("Previz/Kitchen", "k1", "Kitchen");
    std::vector<std::thread> cloners;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        cloners.emplace_back([&] {
            if (!canvas::clone_to_canvas(p.root, kitchen)) ++failures;
        });
    }
    for (auto& t : cloners) t.join();
    EXPECT_EQ(failures.load(), 0);
    const fs::path copy = p.canvas() / "k1";
    EXPECT_TRUE(test::read_text(copy / "scene.json").ends_with("}\n"));
    for (const auto& e : fs::directory_iterator(copy)) EXPECT_FALSE(e.path().filename().native().ends_with(".partial"));
}

TEST(CanvasCopies, AHandWrittenIdReachesNoFolderOutsideTheCanvas) {
    Project p;
    const fs::path odd = p.scene("Previz/Odd", "k1", "Odd");
    // The reader refuses the id before anything is joined to a path.
    Json scene = Json::parse(scene_text("x", "Odd"));
    scene["id"] = "../../../../../outside";
    test::write_text(odd / "scene.json", scene.dump());
    EXPECT_FALSE(canvas::clone_to_canvas(p.root, odd));
    EXPECT_EQ(canvas::copy_of(p.root, odd), std::nullopt);
    EXPECT_FALSE(fs::exists(p.dir.path() / "outside"));
    EXPECT_FALSE(fs::exists(p.root / "outside"));
    // A path that climbs out of the canvas is not a canvas copy.
    const fs::path climbing = p.canvas() / ".." / ".." / ".." / ".." / "Previz" / "Kitchen";
    p.scene("Previz/Kitchen", "k2", "Kitchen");
    auto shots = canvas::shots_dir(p.root, climbing);
    ASSERT_TRUE(shots);
    EXPECT_EQ(*shots, climbing);
    for (const canvas::AgentScene& entry : canvas::scenes_for_agent(p.root)) {
        EXPECT_TRUE(entry.folder.native().starts_with(p.root.native())) << entry.folder;
    }
}

TEST(CanvasCopies, FindsCanvasScenesByNameAndListsThemForTheAgent) {
    Project p;
    const fs::path kitchen = p.scene("Previz/Kitchen", "k1", "Kitchen");
    p.scene("Previz/Attic", "a1", "Attic");
    ASSERT_TRUE(canvas::clone_to_canvas(p.root, kitchen));
    test::write_text(p.canvas() / "solo" / "scene.json", scene_text("solo", "Solo"));
    test::write_text(p.canvas() / "broken" / "scene.json", "{");
    fs::create_directories(p.canvas() / "empty");

    EXPECT_EQ(canvas::find_canvas_scenes(p.root),
              (std::vector<fs::path>{p.canvas() / "broken", p.canvas() / "k1", p.canvas() / "solo"}));
    EXPECT_EQ(canvas::canvas_scene_named(p.root, "Solo"), p.canvas() / "solo");
    EXPECT_EQ(canvas::canvas_scene_named(p.root, "solo"), std::nullopt);

    const auto listed = canvas::scenes_for_agent(p.root);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "Attic");
    EXPECT_EQ(listed[0].folder, p.root / "Previz/Attic");
    EXPECT_EQ(listed[1].name, "Kitchen");
    EXPECT_EQ(listed[1].folder, p.canvas() / "k1");
    EXPECT_EQ(listed[2].name, "Solo");
    EXPECT_EQ(listed[2].folder, p.canvas() / "solo");
    EXPECT_EQ(listed[2].scene.id, "solo");
    EXPECT_TRUE(canvas::find_canvas_scenes(p.root / "no-project").empty());
}

TEST(CanvasCopies, ShotPagesOfACopyGoToTheProjectFolderOfItsName) {
    Project p;
    const fs::path kitchen = p.scene("A/Kitchen", "k1", "Kitchen");
    p.scene("B/Kitchen", "k2", "Kitchen");
    const fs::path copy = canvas::clone_to_canvas(p.root, kitchen).value();
    EXPECT_EQ(canvas::shots_dir(p.root, kitchen).value(), kitchen);
    EXPECT_EQ(canvas::shots_dir(p.root, copy).value(), kitchen);  // the first the walk finds

    test::write_text(p.canvas() / "s2" / "scene.json", scene_text("s2", "Night/Day"));
    EXPECT_EQ(canvas::shots_dir(p.root, p.canvas() / "s2").value(), p.root / "Previz" / "Scene");
    test::write_text(p.canvas() / "s3" / "scene.json", scene_text("s3", "  Dawn "));
    auto ready = canvas::ready_shots_dir(p.root, p.canvas() / "s3");
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, p.root / "Previz" / "Dawn");
    EXPECT_TRUE(fs::is_directory(*ready));
    EXPECT_FALSE(canvas::shots_dir(p.root, p.canvas() / "missing"));
}

TEST(FindScenes, VisitsEachLevelInByteOrder) {
    test::ScratchDir dir("previz-walk-order");
    for (const char* name : {"b", "B", "a"}) test::write_text(dir.path() / name / "scene.json", "{}");
    std::vector<fs::path> found;
    find_scenes::walk(dir.path(), 1, found);
    EXPECT_EQ(found, (std::vector<fs::path>{dir.path() / "B", dir.path() / "a", dir.path() / "b"}));
}

}  // namespace
}  // namespace tavik::previz_scene
