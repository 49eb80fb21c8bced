// The scene check on one valid scene changed one way per case: each broken
// rule answers its own message, the first broken rule wins, and the limits
// themselves pass.

#include "previz_scene_checks/validate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "previz_scene/scene.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_scene::checks {
namespace {

using nlohmann::json;

json checked_scene_value() {
    return json::parse(test::read_text(std::filesystem::path(TAVIK_TEST_DATA_DIR) / "previz_scene" / "valid_scene.json"));
}

struct Change {
    const char* pointer;
    const char* value;  // JSON text
};

struct Case {
    std::vector<Change> changes;
    const char* error;  // nullptr: the scene passes
};

// A held piece: no marks, carried by an actor of the scene.
constexpr const char* kHeldMug =
    R"({"id":"mug","name":"Mug","kind":"cup","position":[0,0.75,0],"size":[0.1,0.1,0.1],"held":[{"t":0,"by":"a1"}]})";

TEST(Validate, EachRuleAnswersItsOwnMessage) {
    const std::vector<Case> cases = {
        {{}, nullptr},
        {{{"/version", "2"}}, "scene version 2 is not 1"},
        {{{"/fps", "0"}}, "camera cuts need a positive frame rate"},
        {{{"/fps", "240"}}, nullptr},
        {{{"/fps", "240.5"}}, "fps 240.5 must be above 0 and at most 240"},
        {{{"/name", R"("   ")"}}, "scene: name must be 1-120 characters"},
        {{{"/set/0/id", R"("box 1")"}}, R"(id "box 1" must be 1-64 letters, digits, - or _)"},
        {{{"/set/1/id", R"("t1")"}}, R"(two things in the scene share the id "t1")"},
        {{{"/lights", R"([{"id":"t1","name":"Key","kind":"point","position":[0,3,0],"target":[0,0,0],"color":"#ffffff","intensity":100}])"}}, R"(two things in the scene share the id "t1")"},
        {{{"/set/0/parts", "[]"}}, "t1: parts are 1-200 shapes"},
        {{{"/set/0/parts", R"([{"position":[0,0.5,0],"size":[1,0,1]}])"}},
         "t1: a part's size must be above 0 m and at most 1000 m"},
        {{{"/made", R"([{"id":"m1","name":"Mug","size":[0.1,0.1,0.1],"parts":[]}])"}}, "m1: parts are 1-200 shapes"},
        {{{"/made", R"([{"id":"m1","name":"Mug","size":[0.1,0.1,0.1],"color":"#12345g",
                        "parts":[{"position":[0,0,0],"size":[1,1,1]}]}])"}},
         "m1: color must be #rrggbb"},
        {{{"/set/0/shade", "1.5"}}, "t1: shade must be 0-1"},
        {{{"/set/0/glassOpacity", "0.5"}},
         "t1: glassOpacity is 0-1 and only belongs to a window; a car's glass is drawn with the car, leave it out"},
        {{{"/set/2/marks/0/position", "[5,0.5,5]"}}, nullptr},
        {{{"/set/0/marks", R"([{"t":0,"position":[0,0.5,0],"size":[1,1,1],"rotationY":0}])"}},
         "t1: a table stands on the floor, so position y is 0 (y is the bottom of a piece; a cup on a table has y = "
         "the table's height)"},
        {{{"/set/2/marks/0/curve", "[0,0,1,1.5]"}, {"/set/2/marks/0/position", "[5000,0,5]"}},
         "cart1: curve handles must be finite and between 0 and 1"},
        {{{"/set/2/wheelie", R"({"start":0,"end":1})"}},
         "cart1: wheelie needs the built-in motorcycle shape, whose rear axle is known; omit parts"},
        {{{"/set/3", kHeldMug}}, nullptr},
        {{{"/set/3", kHeldMug}, {"/set/3/size", "[1.3,0.1,0.1]"}}, "mug: one person carries at most 1.2 m a side"},
        {{{"/set/3", kHeldMug}, {"/set/3/kind", R"("cart")"}, {"/set/3/size", "[1.9,1,1]"}}, nullptr},
        {{{"/set/3", kHeldMug}, {"/set/3/kind", R"("cart")"}, {"/set/3/size", "[2.1,1,1]"}},
         "mug: one person pushes at most 2 m a side"},
        {{{"/set/3", kHeldMug}, {"/set/3/held/0/by", R"("nobody")"}},
         R"(mug: held by "nobody", who is not in the scene)"},
        {{{"/set/3", kHeldMug}, {"/set/3/held", "[]"}}, "mug: needs at least one mark"},
        {{{"/set/3", kHeldMug}, {"/set/3/held", "[]"}, {"/set/3/marks", "[]"}},
         "mug: a held piece goes where whoever holds it goes; give it held, marks or physics, one of them"},
        {{{"/actors/0/height", "0.2"}},
         "a1: height must be 0.3-3 m (got 0.2). Actor heights are in metres. For a prop, use set with size [width, "
         "height, depth] in metres instead of actors; keep its intended dimensions."},
        {{{"/actors/0/appearance", R"({"hair":{"style":"bob","color":"red"}})"}},
         "a1: appearance colours must be #rrggbb"},
        {{{"/actors/0/marks/1/t", "0"}}, "a1: mark times must start at 0 or later and rise"},
        {{{"/actors/0/marks", "[]"}}, "a1: needs at least one mark"},
        {{{"/actors/0/marks/0/t", "-0.0"}}, nullptr},
        {{{"/actors/0/marks/0/pitch", "180"}}, nullptr},
        {{{"/actors/0/marks/0/pitch", "180.5"}},
         "a1: pitch and roll are degrees between -180 and 180 (absent = upright)"},
        {{{"/actors/0/marks/0/elevation", "50"}}, nullptr},
        {{{"/actors/0/marks/0/look", R"("down")"}}, nullptr},
        {{{"/actors/0/marks/0/look", R"("a1")"}},
         R"(a1: look must be the id of another actor or a set piece in the scene, or "down")"},
        {{{"/actors/0/marks/0/enter", R"("d1")"}, {"/actors/0/marks/1/t", "2.5"}}, nullptr},
        {{{"/actors/0/marks/0/enter", R"("d1")"}, {"/actors/0/marks/1/t", "2.4"}},
         "a1: after enter, the next mark comes at least 2.5 s later: the door opens and they step in first"},
        {{{"/actors/0/marks/0/enter", R"("t1")"}}, "a1: enter must be the id of a door in the set"},
        {{{"/actors/0/marks/0/exit", R"("d1")"}}, "a1: exit must be on the actor's last mark"},
        {{{"/actors/0/marks/1/exit", R"("d1")"}}, nullptr},
        {{{"/actors/0/marks/1/enter", R"("d1")"}}, "a1: enter must be on the actor's first mark"},
        {{{"/cameras/0/sensor", R"({"width":0,"height":14})"}}, "c1: the sensor must be 0-100 mm on each side"},
        {{{"/cameras/0/marks/0/target", "[0,1.6,4]"}}, "c1: a camera cannot aim at its own position"},
        {{{"/cameras/0/marks/0/focal", "2"}}, "c1: focal must be 4-1200 mm"},
        {{{"/cameras/0/marks/0/roll", "91"}}, "c1: roll must be -90 to 90 degrees"},
        {{{"/cameras/0/marks/0/aim", R"("t1")"}}, "c1: aim must be the id of an actor or of a set piece keyed to move"},
        {{{"/cameras/0/marks/0/aim", R"("cart1")"}}, nullptr},
        {{{"/cameras/1/marks/0", R"({"t":0,"aim":"a1"})"}}, "c2: a mark needs frame, or position and focal"},
        {{{"/cameras/1/marks/0/frame/subject", R"("t1")"}},
         "c2: frame.subject must be the id of an actor in the scene; to film a vehicle or another set piece, aim the "
         "camera at it (aim, focal) instead of frame"},
        {{{"/cameras/1/marks/0/frame/with", R"("a1")"}},
         "c2: frame.with must be the id of another actor or a set piece in the scene"},
        {{{"/cameras/1/marks/0/frame/with", R"("t1")"}}, nullptr},
        {{{"/cameras/1/marks/0/frame/over", R"("a1")"}},
         "c2: frame.over must be the id of another actor in the scene. Use scene_get for actor ids: subject is the "
         "actor being filmed, over is a different foreground actor; omit over for a two-shot, or omit with for an "
         "over-the-shoulder shot"},
        {{{"/cameras/1/marks/0/frame/over", R"("a2")"}},
         "c2: a frame is a two-shot (with) or over a shoulder (over), not both. Use scene_get for actor ids: subject "
         "is the actor being filmed, over is a different foreground actor; omit over for a two-shot, or omit with for "
         "an over-the-shoulder shot"},
        {{{"/effects", R"([{"id":"e1","name":"Smoke","start":0,"end":1,"position":[0,0,0],"source":"a1"}])"}}, "e1: effect source must be a set piece id"},
        {{{"/effects", R"([{"id":"e1","name":"Smoke","start":0,"end":1,"position":[0,0,0],"source":"cart1"}])"}}, nullptr},
    };
    for (const Case& c : cases) {
        json document = checked_scene_value();
        std::string trace;
        for (const Change& change : c.changes) {
            document[json::json_pointer(change.pointer)] = json::parse(change.value);
            trace += std::string(change.pointer) + "=" + change.value + " ";
        }
        SCOPED_TRACE(trace);
        auto scene = tavik::json::from_value<Scene>(document);
        ASSERT_TRUE(scene) << scene.error().to_string();
        auto checked = validate(*scene);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked) << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string(), std::string("Edit rejected: ") + c.error);
        }
    }
}

TEST(Validate, NamesCountCharactersNotBytes) {
    json document = checked_scene_value();
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\u00e9";
    document["name"] = accented;
    EXPECT_TRUE(validate(*tavik::json::from_value<Scene>(document)));
    document["name"] = accented + "e";
    EXPECT_FALSE(validate(*tavik::json::from_value<Scene>(document)));
}

}  // namespace
}  // namespace tavik::previz_scene::checks
