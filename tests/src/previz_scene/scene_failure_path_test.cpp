// Where reading a whole scene from a value tree stops: the failure path
// (object keys and array positions from the root) beside the reader's
// message, for faults deep inside the document; and the order of keys in
// the value form's text at every depth, against jq's sorting.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "previz_scene/document_keeping.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene/scene_read.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_scene {
namespace {

using Json = nlohmann::json;
using FailurePath = std::vector<tavik::json::PathStep>;

Json fixture_scene_value() {
    return Json::parse(
        test::read_text(std::filesystem::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
}

// The fixture with a third mark on the second actor, so that a fault can sit
// at actors[1].marks[2].
Json scene_with_three_marks() {
    Json scene = fixture_scene_value();
    Json& marks = scene["actors"][1]["marks"];
    marks.push_back(Json::parse(R"({"t":1,"position":[0,2],"facing":0,"gait":"walk"})"));
    marks.push_back(Json::parse(R"({"t":2,"position":[1,2],"facing":0,"gait":"run"})"));
    return scene;
}

FailurePath failure_path(std::initializer_list<tavik::json::PathStep> steps) { return FailurePath(steps); }

TEST(SceneFailurePath, NamesTheFailingElementFromTheRoot) {
    struct Case {
        const char* name;
        Json::json_pointer at;  // where the fault is put
        Json value;
        FailurePath path;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A key no record knows: the path is the object that holds it.
        {"unknown key in the second actor's third mark", Json::json_pointer("/actors/1/marks/2/mood"), "calm",
         failure_path({std::string("actors"), std::size_t{1}, std::string("marks"), std::size_t{2}}),
         "unknown field `mood`, expected one of `t`, `curve`, `position`, `facing`, `pitch`, `elevation`, `roll`, "
         "`gait`, `pose`, `look`, `talking`, `action`, `exit`, `enter`"},
        // A word with another string: the path ends at its key.
        {"bad word", Json::json_pointer("/actors/1/marks/2/gait"), "sprint",
         failure_path({std::string("actors"), std::size_t{1}, std::string("marks"), std::size_t{2}, std::string("gait")}),
         "unknown variant `sprint`, expected one of `stand`, `walk`, `run`"},
        // The one-key object form of a word whose value is not null.
        {"word object with a value", Json::json_pointer("/actors/1/marks/2/gait"), Json{{"run", 1}},
         failure_path({std::string("actors"), std::size_t{1}, std::string("marks"), std::size_t{2}, std::string("gait")}),
         "invalid type: integer `1`, expected unit"},
        {"short set piece array", Json::json_pointer("/set/1"), Json::parse(R"(["d1","Door"])"),
         failure_path({std::string("set"), std::size_t{1}}), "invalid length 3, expected struct SetPiece with 22 elements"},
        {"point of two numbers", Json::json_pointer("/set/2/marks/0/size"), Json::parse("[2,1.5]"),
         failure_path({std::string("set"), std::size_t{2}, std::string("marks"), std::size_t{0}, std::string("size")}),
         "invalid length 2, expected an array of length 3"},
        {"framing without a size", Json::json_pointer("/cameras/1/marks/0/frame"), Json{{"subject", "a1"}},
         failure_path({std::string("cameras"), std::size_t{1}, std::string("marks"), std::size_t{0}, std::string("frame")}),
         "missing field `size`"},
        {"curve of one number", Json::json_pointer("/actors/0/marks/1/curve"), Json::parse("[0.5]"),
         failure_path({std::string("actors"), std::size_t{0}, std::string("marks"), std::size_t{1}, std::string("curve")}),
         "data did not match any variant of untagged enum KeyCurve"},
        {"version with a fraction", Json::json_pointer("/version"), 1.5, failure_path({std::string("version")}),
         "invalid type: floating point `1.5`, expected u32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = scene_with_three_marks();
        ASSERT_TRUE(tavik::json::from_value_tracking_path<Scene>(document)) << "the fixture itself reads";
        document[c.at] = c.value;
        auto read = tavik::json::from_value_tracking_path<Scene>(document);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().error.message(), c.message);
        EXPECT_EQ(read.error().path, c.path);
        // The path is not part of the message.
        EXPECT_FALSE(read.error().error.position().has_value());
    }
}

// Every object of the value form's text, nested ones included, lists its
// keys as jq -S sorts them (byte order), kept unknown keys too.
TEST(SceneFailurePath, ValueFormKeysAreInByteOrderAtEveryDepth) {
    Json document = scene_with_three_marks();
    document["Zeta"] = 1;  // upper case sorts before every lower-case key
    document["set"][0]["Tag"] = "kept";
    document["set"][0]["marks"] = Json::parse(R"([{"t":0,"position":[0,0,0],"size":[1.2,0.75,0.8],"rotationY":0}])");
    auto read = parse_keeping(document.dump());
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->kept.size(), 2u);
    auto text = document_keeping(read->scene, read->kept);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_TRUE(text->starts_with("{\n  \"Zeta\": 1,\n  \"actors\": [")) << text->substr(0, 40);

    test::ScratchDir dir("previz-scene-key-order");
    test::write_text(dir.path() / "scene.json", *text);
    const std::string file = dir.path().string() + "/scene.json";
    // The list of every path in document order, before and after jq sorts
    // the keys: equal only when every object was already sorted.
    const std::string check = "test \"$(jq -c '[paths]' " + file + ")\" = \"$(jq -S . " + file +
                              " | jq -c '[paths]')\" && test \"$(jq -c '[paths]' " + file +
                              " | wc -c)\" -gt 1000";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace
}  // namespace tavik::previz_scene
