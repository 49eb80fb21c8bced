// The clip transform and the colour grade with its parts: read errors
// against the reference table, written forms, equality, copies, and the
// grade as the IPC argument "colorOps".

#include "types/spatial.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"
#include "record_gen.hpp"
#include "record_table.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::types {
namespace {

using testing::outcomes_of;

TEST(SpatialRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"SpatialOps", outcomes_of<SpatialOps>()},
        {"ColorWheelValue", outcomes_of<ColorWheelValue>()},
        {"Vignette", outcomes_of<Vignette>()},
        {"Creative", outcomes_of<Creative>()},
        {"LumetriTint", outcomes_of<LumetriTint>()},
        {"CurvePoint", outcomes_of<CurvePoint>()},
        {"Curve", outcomes_of<Curve>()},
        {"RgbCurves", outcomes_of<RgbCurves>()},
        {"HueSatCurves", outcomes_of<HueSatCurves>()},
        {"HslRange", outcomes_of<HslRange>()},
        {"HslSecondary", outcomes_of<HslSecondary>()},
        {"ColorOps", outcomes_of<ColorOps>()},
    };
    EXPECT_GT(testing::check_table("color_cases.jsonl", types), 0u);
}

TEST(SpatialRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(99);
    for (int i = 0; i < 100; ++i) {
        testing::expect_round_trip(gen.make<SpatialOps>());
        testing::expect_round_trip(gen.make<Creative>());
        testing::expect_round_trip(gen.make<HslSecondary>());
        testing::expect_round_trip(gen.make<ColorOps>());
        if (HasFailure()) return;
    }
}

TEST(SpatialRecords, AbsentPartsAreWrittenAsNull) {
    EXPECT_EQ(*json::to_text(SpatialOps{}),
              R"({"position":null,"scale":null,"rotation":null,"anchor":null,"crop":null})");
    EXPECT_EQ(json::to_value(SpatialOps{})->dump(),
              R"({"anchor":null,"crop":null,"position":null,"rotation":null,"scale":null})");
    EXPECT_EQ(*json::to_text(Vignette{}), R"({"amount":null,"midpoint":null,"roundness":null,"feather":null})");
    EXPECT_EQ(*json::to_text(Creative{.shadow_tint = LumetriTint{}}),
              R"({"look":null,"intensity":null,"faded_film":null,"sharpen":null,"vibrance":null,)"
              R"("saturation":null,"shadow_tint":{"hue":null,"saturation":null},"highlight_tint":null})");
    std::string empty_grade = "{";
    for (const char* k : {"brightness", "contrast", "saturation", "temperature", "tint", "exposure", "highlights",
                          "shadows", "whites", "blacks", "shadow_color", "midtone_color", "highlight_color", "lift",
                          "gamma", "gain", "offset", "vignette", "creative", "input_lut", "rgb_curves",
                          "hue_sat_curves", "hsl_secondary"}) {
        empty_grade += "\"" + std::string(k) + "\":null,";
    }
    EXPECT_EQ(*json::to_text(ColorOps{}), empty_grade + "\"masks\":[]}");
    const auto tree = *json::to_value(RgbCurves{});
    EXPECT_EQ(tree.dump(), R"({"blue":{"points":[]},"green":{"points":[]},"master":{"points":[]},"red":{"points":[]}})");
    EXPECT_EQ(*json::to_text(ColorWheelValue{210, 35, 0}), R"({"hue":210.0,"saturation":35.0,"brightness":0.0})");
}

TEST(SpatialRecords, EqualityAndCopies) {
    const SpatialOps unscaled{.scale = Static<Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}}};
    EXPECT_NE(unscaled, SpatialOps{}) << "a neutral part is still a part";
    EXPECT_EQ(*json::from_text<SpatialOps>("{}"), SpatialOps{});
    EXPECT_NE(DimensionValue::px(5), DimensionValue::percent(5));
    EXPECT_EQ(DimensionValue::percent(0.0), DimensionValue::percent(-0.0));

    EXPECT_NE(ColorOps{.input_lut = ""}, ColorOps{});
    ColorOps nan_grade{.brightness = Static<double>{std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_NE(nan_grade, nan_grade);
    EXPECT_EQ((ColorWheelValue{0.0, 1, 1}), (ColorWheelValue{-0.0, 1, 1}));

    testing::Gen gen(5);
    Mask a = gen.make<Mask>();
    Mask b = gen.make<Mask>();
    EXPECT_NE((ColorOps{.masks = {a, b}}), (ColorOps{.masks = {b, a}}));

    const HueSatCurves neutral = HueSatCurves::neutral();
    const auto read = json::from_text<HueSatCurves>(
        R"([{"points":[{"x":0,"y":0.5},{"x":1,"y":0.5}]},[[[0,0.5],[1,0.5]]],[[[0,0.5],[1,0.5]]],)"
        R"([[[0,0.5],[1,0.5]]],[[[0,0.5],[1,0.5]]]])");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, neutral);
    HueSatCurves changed = neutral;
    changed.luma_vs_sat.points[1].y = 0.6;
    EXPECT_NE(changed, neutral);
    EXPECT_EQ(neutral.hue_vs_sat.points[1].y, 0.5) << "each curve is its own list";

    // A copied grade is its own: changing its keyframes and masks leaves the source.
    ColorOps source{.contrast = Animated<double>{{{Time{0, 1}, 1.0, {}}}}, .masks = {a}};
    ColorOps copy = source;
    std::get<Animated<double>>(*copy.contrast).keyframes[0].value = 2.0;
    copy.masks[0].params.opacity = 0.25;
    EXPECT_EQ(std::get<Animated<double>>(*source.contrast).keyframes[0].value, 1.0);
    EXPECT_EQ(source.masks[0], a);
}

TEST(SpatialRecords, DebugText) {
    EXPECT_EQ(to_debug_string(ColorWheelValue{}), "ColorWheelValue { hue: 0.0, saturation: 0.0, brightness: 0.0 }");
    EXPECT_EQ(to_debug_string(SpatialOps{.rotation = Static<double>{90}}),
              "SpatialOps { position: None, scale: None, rotation: Some(Static { value: 90.0 }), anchor: None, "
              "crop: None }");
    EXPECT_EQ(to_debug_string(HslRange{1, 2, 3}), "HslRange { center: 1.0, range: 2.0, feather: 3.0 }");
    EXPECT_TRUE(to_debug_string(ColorOps{}).ends_with("hsl_secondary: None, masks: [] }"));
    EXPECT_TRUE(to_debug_string(Creative{.look = "Film"}).starts_with("Creative { look: Some(\"Film\"), intensity: None"));
}

// The live colour preview reads its grade with the IPC argument reader; a
// missing or malformed grade fails before the command body runs.
TEST(SpatialRecords, ColorOpsIpcArgument) {
    using nlohmann::json;
    ipc::testing::FakeApp app;
    ipc::CommandDispatcher dispatcher;
    int ran = 0;
    ASSERT_TRUE(dispatcher.register_handler("preview_program_color_grade", [&](const ipc::IpcCall& call) {
        auto grade = ipc::json_arg<ColorOps>(call, "colorOps");
        if (!grade) return ipc::Answer(ipc::message_failure(grade.error().message));
        ++ran;
        return ipc::json_answer(*tavik::json::to_value(*grade));
    }));
    const std::string prefix = "invalid args `colorOps` for command `preview_program_color_grade`: ";
    struct Case {
        json args;
        std::string answer;  // "ok" and a check below, or the failure text
    };
    const Case cases[] = {
        {{{"colorOps", json::parse(R"({"exposure":{"type":"static","value":0.5},"input_lut":""})")}}, "ok"},
        {{{"colorOps", json::parse("[0.1,null,null,null,null,null,null,null,null,null]")}}, "ok"},
        {json::object(), prefix + "command preview_program_color_grade missing required key colorOps"},
        {{{"colorOps", nullptr}}, prefix + "invalid type: null, expected struct ColorOps"},
        {{{"colorOps", "warm"}}, prefix + "invalid type: string \"warm\", expected struct ColorOps"},
        {{{"colorOps", json::array()}}, prefix + "invalid length 0, expected struct ColorOps with 24 elements"},
        {{{"colorOps", json::parse(R"({"masks":null})")}}, prefix + "invalid type: null, expected a sequence"},
        {{{"colorOps", json::parse(R"({"contrast":{"type":"Static","value":1}})")}},
         prefix + "unknown variant `Static`, expected `static` or `animated`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const int before = ran;
        ipc::testing::Recorder r;
        ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call("preview_program_color_grade", c.args, "main", &app, r)));
        const std::string got = ipc::testing::show(r.wait());
        if (c.answer == "ok") {
            EXPECT_TRUE(got.starts_with("json:{")) << got;
            EXPECT_EQ(ran, before + 1);
        } else {
            EXPECT_EQ(got, "error:" + json(c.answer).dump());
            EXPECT_EQ(ran, before) << "the body must not run";
        }
    }
}

}  // namespace
}  // namespace tavik::types
