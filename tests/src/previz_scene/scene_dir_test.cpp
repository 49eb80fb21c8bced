// Scene folders on real trees: what an address resolves to, what it may
// never resolve to (outside the project, through links), and creating a
// scene (its ten-line file, its id, nothing made when it is refused).

#include "previz_scene/scene_dir.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "previz_scene/canvas.hpp"
#include "previz_scene/scene_read.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::previz_scene {
namespace {

namespace fs = std::filesystem;

std::string folder_scene_text() {
    return test::read_text(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json");
}

// A valid scene of that id and name.
std::string named_scene_text(const std::string& id, const std::string& name) {
    std::string text = folder_scene_text();
    text.replace(text.find("3f9c0a7b12de"), 12, id);
    text.replace(text.find("\"Kitchen\""), 9, "\"" + name + "\"");
    return text;
}

class SceneFolders : public ::testing::Test {
protected:
    test::ScratchDir dir_{"previz-scene-dir"};
    fs::path project_ = dir_.path() / "project";
    fs::path outside_ = dir_.path() / "outside";

    void SetUp() override {
        fs::create_directories(project_);
        fs::create_directories(outside_);
    }
    fs::path scene(const fs::path& folder, const std::string& text = folder_scene_text()) {
        test::write_text(folder / "scene.json", text);
        return folder;
    }
    static std::string refusal(const Result<fs::path>& r) { return r ? r->string() : r.error().to_string(); }
};

constexpr const char* kOutside = "Edit rejected: scene address must name an existing scene inside the current project";

TEST_F(SceneFolders, AbsoluteAddressesStayInsideTheProject) {
    const fs::path kitchen = scene(project_ / "Shots" / "Kitchen");
    EXPECT_EQ(refusal(scene_dir(project_, (project_ / "Shots" / ".." / "Shots" / "Kitchen").string())),
              fs::canonical(kitchen).string());
    EXPECT_EQ(refusal(scene_dir(project_, scene(outside_ / "Away").string())), kOutside);
    scene(project_);
    EXPECT_EQ(refusal(scene_dir(project_, project_.string())), kOutside);
    // "scene.json" a link to another folder's file: a write would land there.
    fs::create_directories(project_ / "Linked");
    fs::create_symlink(outside_ / "Away" / "scene.json", project_ / "Linked" / "scene.json");
    EXPECT_EQ(refusal(scene_dir(project_, (project_ / "Linked").string())), kOutside);
    // A linked folder resolves to where it leads, outside.
    fs::create_directory_symlink(outside_ / "Away", project_ / "Away");
    EXPECT_EQ(refusal(scene_dir(project_, (project_ / "Away").string())), kOutside);
    EXPECT_TRUE(refusal(scene_dir(project_, (project_ / "Missing").string())).starts_with("IO error: "));
}

TEST_F(SceneFolders, NamesFindOneSceneOrTheFolderANewOneGetsIn) {
    const fs::path kitchen = scene(project_ / "Previz" / "Kitchen");
    EXPECT_EQ(refusal(scene_dir(project_, "  Kitchen  ")), kitchen.string());
    EXPECT_EQ(refusal(scene_dir(project_, "kitchen")), (project_ / "Previz" / "kitchen").string());
    EXPECT_EQ(refusal(scene_dir(project_, "Previz/Kitchen")),
              "Edit rejected: scene name \"Previz/Kitchen\" must be 1-120 characters without / \\ : or a leading dot");
    scene(project_ / "Shots" / "Kitchen");
    EXPECT_EQ(refusal(scene_dir(project_, "Kitchen")),
              "Edit rejected: more than one scene is named \"Kitchen\"; use the exact scene_dir from scene_get");
}

TEST_F(SceneFolders, PrevizMustBeARealFolder) {
    EXPECT_EQ(refusal(scene_dir(project_, "New")), (project_ / "Previz" / "New").string());
    EXPECT_FALSE(fs::exists(project_ / "Previz"));
    constexpr const char* kNotAFolder = "Edit rejected: Previz must be a directory inside the project, not a file or symlink";
    test::write_text(project_ / "Previz", "x");
    EXPECT_EQ(refusal(scene_dir(project_, "New")), kNotAFolder);
    fs::remove(project_ / "Previz");
    fs::create_directory_symlink(outside_, project_ / "Previz");
    EXPECT_EQ(refusal(scene_dir(project_, "New")), kNotAFolder);
}

TEST_F(SceneFolders, CanvasCopiesAreTakenOnlyByASafeId) {
    const fs::path kitchen = scene(project_ / "Previz" / "Kitchen");
    const fs::path canvas = canvas::canvas_root(project_);
    EXPECT_EQ(canvas, project_ / ".tavik" / "ai-studio" / "media" / "Previz");
    EXPECT_EQ(canvas::copy_of(project_, kitchen), std::nullopt);
    const fs::path copy = scene(canvas / "3f9c0a7b12de");
    EXPECT_EQ(refusal(scene_dir(project_, "Kitchen")), copy.string());
    // A scene found by its canvas name alone.
    const fs::path attic = scene(canvas / "a77c", named_scene_text("a77c", "Attic"));
    EXPECT_EQ(refusal(scene_dir(project_, "Attic")), attic.string());
    EXPECT_EQ(canvas::canvas_scene_named(project_, "attic"), std::nullopt);
    // An id that climbs names no copy, even where the climb would find one.
    const fs::path sneaky = scene(project_ / "Previz" / "Sneaky", named_scene_text("../../../../x", "Sneaky"));
    scene(project_ / "x");
    EXPECT_EQ(canvas::copy_of(project_, sneaky), std::nullopt);
    EXPECT_EQ(refusal(scene_dir(project_, "Sneaky")), sneaky.string());
}

TEST_F(SceneFolders, CreateWritesTheTenLineSceneOnce) {
    auto made = runtime::block_on(create_scene(project_, "  Kitchen ", 24));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->folder, project_ / "Previz" / "Kitchen");
    EXPECT_TRUE(std::regex_match(made->scene.id, std::regex("[0-9a-f]{12}"))) << made->scene.id;
    EXPECT_EQ(test::read_text(made->folder / "scene.json"),
              "{\n  \"version\": 1,\n  \"id\": \"" + made->scene.id +
                  "\",\n  \"name\": \"Kitchen\",\n  \"fps\": 24.0,\n  \"set\": [],\n  \"actors\": [],\n"
                  "  \"cameras\": [],\n  \"camera_cuts\": []\n}\n");
    auto back = read_scene(made->folder);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, made->scene);
    auto again = runtime::block_on(create_scene(project_, "Kitchen", 24));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(),
              "Edit rejected: \"Kitchen\" is already a scene or a folder in the project; pick another name");
    // A frame rate that is not above 0 is the cut rules' refusal, which come first.
    for (const auto& [fps, message] : {std::pair{0.0, "Edit rejected: camera cuts need a positive frame rate"},
                                       std::pair{300.0, "Edit rejected: fps 300 must be above 0 and at most 240"}}) {
        auto refused = runtime::block_on(create_scene(project_, "Bad", fps));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), message);
        EXPECT_FALSE(fs::exists(project_ / "Previz" / "Bad"));
    }
}

}  // namespace
}  // namespace tavik::previz_scene
