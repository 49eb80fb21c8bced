// Reading a scene document as every caller gets it: kept keys written back
// where they were (and dropped with their element), cuts on the frame grid,
// grouped solids folded, refusals worded for the schema or the rules.

#include "previz_scene/scene_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "previz_scene/document_keeping.hpp"
#include "previz_scene/scene_edit.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::previz_scene {
namespace {
// Named, so that its `json` stays here when test files are compiled together.
namespace scene_read_cases {

namespace fs = std::filesystem;
using nlohmann::json;

json read_scene_value() {
    return json::parse(test::read_text(fs::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
}

TEST(ParseKeeping, KeptKeysGoBackWhereTheyWereAndLeaveWithTheirElement) {
    json document = read_scene_value();
    document["notes"] = "keep me";
    document["set"][0]["tag"] = json::array({1, 2});
    document["actors"][0]["marks"][1]["speed"] = 3;  // a mark has no id: found by position
    auto read = parse_keeping(document.dump());
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->kept.size(), 3u);
    auto text = document_keeping(read->scene, read->kept);
    ASSERT_TRUE(text);
    const json written = json::parse(*text);
    EXPECT_EQ(written["notes"], "keep me");
    EXPECT_EQ(written["set"][0]["tag"], json::array({1, 2}));
    EXPECT_EQ(written["actors"][0]["marks"][1]["speed"], 3);
    // Through the value form every object lists its keys sorted.
    EXPECT_EQ(*text, written.dump(2) + "\n");  // nlohmann writes this scene's numbers alike
    EXPECT_TRUE(text->starts_with("{\n  \"actors\": ["));
    EXPECT_TRUE(text->ends_with("\"version\": 1\n}\n"));

    // Reordered, "tag" follows its piece by id.
    std::swap(read->scene.set[0], read->scene.set[1]);
    auto reordered = json::parse(*document_keeping(read->scene, read->kept));
    EXPECT_EQ(reordered["set"][1]["tag"], json::array({1, 2}));
    EXPECT_FALSE(reordered["set"][0].contains("tag"));

    // An edit that removes the piece drops "tag"; "notes" stays.
    SceneEdit edit;
    edit.remove = {"t1"};
    auto edited = edit::apply(read->scene, edit);
    ASSERT_TRUE(edited) << edited.error().to_string();
    auto after = json::parse(*document_keeping(*edited, read->kept));
    EXPECT_EQ(after["notes"], "keep me");
    for (const json& piece : after["set"]) EXPECT_FALSE(piece.contains("tag")) << piece.dump();
}

TEST(ParseKeeping, CutsSnapToTheFrameGrid) {
    json document = read_scene_value();
    document["camera_cuts"] = json::parse(
        R"([{"camera_id":"c1","start_sec":0,"end_sec":1.01},{"camera_id":"c2","start_sec":1.01,"end_sec":1.0625}])");
    auto read = parse_keeping(document.dump());
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->scene.camera_cuts[0].end_sec, 1.0);
    EXPECT_EQ(read->scene.camera_cuts[1].end_sec, 26.0 / 24.0);  // 25.5 frames: away from zero
}

TEST(ParseKeeping, GroupedSolidsComeOutFolded) {
    json document = read_scene_value();
    document["set"].push_back(json::parse(
        R"({"id":"leg","name":"Stool · leg","position":[1,0,1],"size":[0.1,0.5,0.1],"group":"stool","shape":"cylinder"})"));
    document["set"].push_back(
        json::parse(R"({"id":"seat","name":"Seat","position":[1,0.5,1],"size":[0.4,0.05,0.4],"group":"stool"})"));
    auto read = parse_keeping(document.dump());
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->scene.set.size(), 4u);
    const SetPiece& stool = read->scene.set[3];
    EXPECT_EQ(stool.id, "stool");
    EXPECT_EQ(stool.name, "Stool");
    ASSERT_TRUE(stool.parts);
    EXPECT_EQ(stool.parts->size(), 2u);
    EXPECT_FALSE(stool.group || stool.shape || stool.axis);
}

TEST(ParseKeeping, RefusalsNameTheSchemaOrTheRule) {
    const auto refusal = [](const std::string& text) {
        auto read = parse_keeping(text);
        return read ? std::string("read") : read.error().to_string();
    };
    const std::string schema = "Edit rejected: scene.json does not match the scene schema: ";
    EXPECT_TRUE(refusal("{\"version\": 1,\n oops}").starts_with(schema)) << refusal("{\n oops}");
    EXPECT_NE(refusal("{\"version\": 1,\n oops}").find("line 2 column"), std::string::npos);
    json wrong = read_scene_value();
    wrong["fps"] = "24";
    EXPECT_EQ(refusal(wrong.dump()), schema + "invalid type: string \"24\", expected f64");
    json variant = read_scene_value();
    variant["actors"][0]["marks"][0]["gait"] = json::parse(R"({"walk":null,"extra":1})");
    EXPECT_TRUE(refusal(variant.dump()).starts_with(schema)) << refusal(variant.dump());
    json rule = read_scene_value();
    rule["version"] = 2;
    EXPECT_EQ(refusal(rule.dump()), "Edit rejected: scene version 2 is not 1");
}

TEST(ReadScene, FileFailuresAreIoErrors) {
    test::ScratchDir dir("previz-read-scene");
    EXPECT_TRUE(read_scene(dir.path()).error().to_string().starts_with("IO error: "));
    test::write_text(dir.path() / "scene.json", "{\"name\": \"caf\xE9\"}");
    EXPECT_TRUE(read_scene(dir.path()).error().to_string().starts_with("IO error: "));
}

TEST(Sha256, IsTheStandardDigestOfTheExactBytes) {
    EXPECT_EQ(utils::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(utils::sha256_hex("{}\n"), utils::sha256_hex("{}"));
}

}  // namespace scene_read_cases
}  // namespace
}  // namespace tavik::previz_scene
