// One authored light: its record as the scene reads and writes it, and the
// one rule every light meets.

#include "previz_lights/light.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/previz_scene/record_cases.hpp"

namespace tavik::previz_lights {
namespace {

using previz_scene::testing::check_record_case;
using previz_scene::testing::RecordCase;

Light spot() {
    Light l;
    l.id = "lamp-2";
    l.name = "Lamp";
    l.kind = LightKind::Spot;
    l.position = {0, 3, 0};
    l.target = {0, 0, 0};
    l.color = "#ffeedd";
    l.intensity = 800;
    return l;
}

TEST(PrevizLight, Rule) {
    struct Case {
        const char* name;
        void (*change)(Light&);
        bool passes;
    };
    const Case cases[] = {
        {"a spot light", [](Light&) {}, true},
        {"point light on its target", [](Light& l) { l.kind = LightKind::Point; l.target = l.position; }, true},
        {"spot on its target", [](Light& l) { l.target = l.position; }, false},
        {"directional on its target", [](Light& l) { l.kind = LightKind::Directional; l.target = l.position; }, false},
        {"aimed 1e-6 away", [](Light& l) { l.position = {0, 0, 0}; l.target = {0.000001, 0, 0}; }, false},
        {"aimed 2e-6 away", [](Light& l) { l.position = {0, 0, 0}; l.target = {0.000002, 0, 0}; }, true},
        {"coordinate -1000", [](Light& l) { l.position[0] = -1000; }, true},
        {"coordinate 1000", [](Light& l) { l.target[2] = 1000; }, true},
        {"coordinate 1000.001", [](Light& l) { l.target[2] = 1000.001; }, false},
        {"NaN coordinate", [](Light& l) { l.position[1] = NAN; }, false},
        {"intensity 0", [](Light& l) { l.intensity = 0; }, true},
        {"intensity 1000000", [](Light& l) { l.intensity = 1000000; }, true},
        {"intensity 1000000.5", [](Light& l) { l.intensity = 1000000.5; }, false},
        {"intensity -0.1", [](Light& l) { l.intensity = -0.1; }, false},
        {"range 0", [](Light& l) { l.range = 0; }, true},
        {"range 1000", [](Light& l) { l.range = 1000; }, true},
        {"range 1001", [](Light& l) { l.range = 1001; }, false},
        {"angle 1", [](Light& l) { l.angle = 1; }, true},
        {"angle 90", [](Light& l) { l.angle = 90; }, true},
        {"angle 0.5", [](Light& l) { l.angle = 0.5; }, false},
        {"angle 90.5", [](Light& l) { l.angle = 90.5; }, false},
        {"softness 0", [](Light& l) { l.softness = 0; }, true},
        {"softness 1", [](Light& l) { l.softness = 1; }, true},
        {"softness 1.01", [](Light& l) { l.softness = 1.01; }, false},
        {"softness NaN", [](Light& l) { l.softness = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"directional with angle 120", [](Light& l) { l.kind = LightKind::Directional; l.angle = 120; }, false},
        {"point with softness", [](Light& l) { l.kind = LightKind::Point; l.softness = 0.3; }, true},
        {"mixed case colour", [](Light& l) { l.color = "#A1b2C3"; }, true},
        {"five digits", [](Light& l) { l.color = "#a1b2c"; }, false},
        {"no hash", [](Light& l) { l.color = "a1b2c3"; }, false},
        {"a g", [](Light& l) { l.color = "#a1b2g3"; }, false},
        {"trailing space", [](Light& l) { l.color = "#a1b2c3 "; }, false},
        {"short form", [](Light& l) { l.color = "#abc"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light l = spot();
        c.change(l);
        auto result = validate(l);
        EXPECT_EQ(result.has_value(), c.passes);
        if (!result) {
            EXPECT_EQ(result.error().to_string(),
                      "Edit rejected: lamp-2: light needs finite positions within \u00b11000 m, a nonzero direction, "
                      "#rrggbb, intensity 0-1000000, range 0-1000 m, angle 1-90\u00b0 and softness 0-1");
        }
    }
}

TEST(PrevizLight, CastsShadowsUnlessToldNotTo) {
    Light l = spot();
    EXPECT_TRUE(casts_shadow(l));
    EXPECT_FALSE(is_key_light(l));
    l.shadow = false;
    l.key = true;
    EXPECT_FALSE(casts_shadow(l));
    EXPECT_TRUE(is_key_light(l));
}

TEST(PrevizLight, Record) {
    const RecordCase cases[] = {
        {R"({"intensity":5,"color":"#ffffff","target":[0,0,0],"position":[0,2,0],"kind":"point","name":"L","id":"l1"})",
         R"({"id":"l1","name":"L","kind":"point","position":[0.0,2.0,0.0],"target":[0.0,0.0,0.0],"color":"#ffffff","intensity":5.0})",
         R"({"color":"#ffffff","id":"l1","intensity":5.0,"kind":"point","name":"L","position":[0.0,2.0,0.0],"target":[0.0,0.0,0.0]})"},
        {R"({"id":"l1","name":"L","kind":"spot","position":[0,2,0],"target":[0,0,0],"color":"#ffffff","intensity":5,"range":0,"shadow":null,"key":true})",
         R"({"id":"l1","name":"L","kind":"spot","position":[0.0,2.0,0.0],"target":[0.0,0.0,0.0],"color":"#ffffff","intensity":5.0,"range":0.0,"key":true})",
         R"({"color":"#ffffff","id":"l1","intensity":5.0,"key":true,"kind":"spot","name":"L","position":[0.0,2.0,0.0],"range":0.0,"target":[0.0,0.0,0.0]})"},
        {R"(["l1","L","directional",[0,2,0],[0,0,0],"#ffffff",5])",
         R"({"id":"l1","name":"L","kind":"directional","position":[0.0,2.0,0.0],"target":[0.0,0.0,0.0],"color":"#ffffff","intensity":5.0})",
         R"({"color":"#ffffff","id":"l1","intensity":5.0,"kind":"directional","name":"L","position":[0.0,2.0,0.0],"target":[0.0,0.0,0.0]})"},
    };
    for (const RecordCase& c : cases) check_record_case<Light>(c);
    const char* refused[][2] = {
        {R"({"id":"l1","name":"L","kind":"Point","position":[0,2,0],"target":[0,0,0],"color":"#ffffff","intensity":5})",
         "unknown variant `Point`"},
        {R"({"id":"l1","name":"L","kind":"point","position":[0,2,0],"target":[0,0,0],"color":"#ffffff","intensity":5,"hue":1})",
         "unknown field `hue`, expected one of `id`, `name`, `kind`, `position`, `target`, `color`, `intensity`, "
         "`range`, `angle`, `softness`, `shadow`, `key`"},
        {R"({"id":"l1","name":"L","kind":"point","position":[0,2],"target":[0,0,0],"color":"#ffffff","intensity":5})",
         "invalid length 2"},
        {R"({"id":"l1","name":"L","kind":"point","position":[0,2,0],"target":[0,0,0],"color":"#ffffff"})",
         "missing field `intensity`"},
        {R"({"id":"l1","name":"L","kind":"point","position":[0,2,0],"target":null,"color":"#ffffff","intensity":5})",
         "invalid type: null"},
    };
    for (const auto& [text, error] : refused) {
        auto read = json::from_text<Light>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().message().starts_with(error)) << read.error().message();
    }
}

}  // namespace
}  // namespace tavik::previz_lights
