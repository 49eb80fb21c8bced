#include "taviklang/ast/colour.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "taviklang/ast/json_test_support.hpp"

namespace taviklang::ast {
namespace {

using testing::ErrorCase;
using testing::read;
using testing::read_error;
using testing::round_trips;
using testing::written;

AnimatableValue<double> fixed(double v) { return AnimatableValue<double>::fixed(v); }

ColorOps full_grade() {
    ColorOps c;
    c.brightness = fixed(10);
    c.contrast = AnimatableValue<double>::animated(
        {{{Duration::from_frames(0, 25), -20, EasingType{}, std::nullopt, std::nullopt},
          {Duration::from_frames(50, 25), 35.5, EasingType::cubic_bezier(0.4, 0, 0.2, 1),
           std::nullopt, std::nullopt}}});
    c.exposure = fixed(-1.5);
    c.lut = "/luts/warm.cube";
    c.tone = ToneOps{fixed(10), std::nullopt, fixed(-5), std::nullopt};
    c.vignette = VignetteOps{fixed(0.3), std::nullopt, std::nullopt, fixed(0.5)};
    c.creative = CreativeOps{"Film", fixed(50), std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, LumetriTintOps{}, LumetriTintOps{fixed(30), fixed(10)}};
    c.highlights = ColorWheelOps{200, 15, std::nullopt};
    c.lift = LGGWheel{std::nullopt, std::nullopt, std::nullopt, 0.1};
    c.gain = LGGWheel{1.1, 1.0, 0.9, std::nullopt};
    c.color_space = ColorSpace::LogToRec709;
    c.curves = CurvesOps{};
    c.curves->master = Curve{{1, 1}, {0, 0}};
    c.curves->sat_vs_lum = Curve{};
    c.hsl_select = HslSelectOps{ValueRange{350, 10}, std::nullopt, ValueRange{0, 100},
                                HslAdjust{-30, 1.2, std::nullopt}};
    MaskNode mask;
    mask.shape.value = MaskShape::Rectangle{};
    c.masks.push_back(mask);
    return c;
}

TEST(AstColourJson, EmptyGrade) {
    auto c = read<ColorOps>("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, ColorOps{});
    const auto tree = to_json(*c);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->size(), 21u);
    EXPECT_EQ((*tree)["masks"], nlohmann::json::array());
    EXPECT_TRUE((*tree)["brightness"].is_null());
    EXPECT_TRUE((*tree)["tone"].is_null());
}

TEST(AstColourJson, RoundTrips) {
    EXPECT_TRUE(round_trips(full_grade()));
    // Both tints kept apart: absent against an empty tint.
    const auto tree = to_json(full_grade());
    ASSERT_TRUE(tree);
    EXPECT_EQ((*tree)["creative"]["shadow_tint"].dump(), R"({"hue":null,"saturation":null})");
    EXPECT_EQ((*tree)["hsl_select"]["hue_range"].dump(), "[350.0,10.0]");
    EXPECT_EQ((*tree)["curves"]["master"].dump(), R"([{"x":1.0,"y":1.0},{"x":0.0,"y":0.0}])");
    EXPECT_EQ((*tree)["curves"]["sat_vs_lum"].dump(), "[]");
}

TEST(AstColourJson, NonFiniteNumbersComeBackAbsent) {
    LevelsOps levels;
    levels.gamma = std::nan("");
    levels.red_gamma = 1.2;
    auto back = from_json<LevelsOps>(*to_json(levels));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->gamma);
    EXPECT_EQ(back->red_gamma, 1.2);
    EXPECT_EQ(read_error<CurvePoint>(written(CurvePoint{INFINITY, 0})),
              "invalid type: unit value, expected f64");
}

TEST(AstColourJson, ArrayForms) {
    nlohmann::json a = nlohmann::json::array();
    for (int i = 0; i < 21; ++i) a.push_back(nullptr);
    a[20] = nlohmann::json::array();
    EXPECT_TRUE(from_json<ColorOps>(a));
    a.erase(20);
    EXPECT_TRUE(from_json<ColorOps>(a)) << "20 elements: masks default to empty";
    a.erase(19);
    EXPECT_EQ(from_json<ColorOps>(a).error().message(),
              "invalid length 19, expected struct ColorOps with 21 elements");
    EXPECT_EQ(read_error<ColorOps>("[null, null, null, null, null, null, null, null]"),
              "invalid length 10, expected struct ColorOps with 21 elements");
    a.push_back(nullptr);
    a.push_back(nlohmann::json::array());
    a.push_back(nullptr);
    EXPECT_EQ(from_json<ColorOps>(a).error().message(),
              "invalid length 22, expected fewer elements in array");

    EXPECT_TRUE(read<ToneOps>("[]"));
    EXPECT_EQ(read_error<HslAdjust>("[]"), "invalid length 0, expected struct HslAdjust with 3 elements");
    EXPECT_EQ(read_error<CurvesOps>("[null, null, null, null, null, null]"),
              "invalid length 7, expected struct CurvesOps with 10 elements");
    EXPECT_EQ(read<CurvesOps>(R"({"master": [[0, 0], {"x": 1, "y": 1}]})")->master,
              (Curve{{0, 0}, {1, 1}}));
    EXPECT_EQ(read_error<CurvePoint>("[0.5]"), "invalid length 1, expected struct CurvePoint with 2 elements");
    EXPECT_EQ(read_error<CurvePoint>("[0.5, 1, 2]"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_error<LevelsOps>(nlohmann::json(std::vector<std::nullptr_t>(19)).dump()),
              "invalid length 19, expected struct LevelsOps with 20 elements");

    auto creative = read<CreativeOps>(R"(["Teal"])");
    ASSERT_TRUE(creative);
    EXPECT_EQ(creative->look, "Teal");
    EXPECT_EQ(read_error<CreativeOps>("[null,null,null,null,null,null,null,null,null]"),
              "invalid length 9, expected fewer elements in array");
    EXPECT_EQ(read<LumetriTintOps>(R"([{"Static": 5}])")->hue, fixed(5));
    EXPECT_TRUE(read<VignetteOps>("[]"));
}

TEST(AstColourJson, ReadErrors) {
    const ErrorCase cases[] = {
        {R"({"masks": null})", "invalid type: unit value, expected a sequence"},
        {R"({"lut": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"shadows": {"hue": "red"}})", "invalid type: string \"red\", expected f64"},
        {R"({"hsl_select": {"hue_range": [10]}})", "invalid length 1, expected a tuple of size 2"},
        {R"({"hsl_select": {"hue_range": [10, 20, 30]}})", "invalid length 3, expected fewer elements in array"},
        {R"({"hsl_select": {"hue_range": 10}})", "invalid type: integer `10`, expected a tuple of size 2"},
        {R"({"color_space": "rec709"})",
         "unknown variant `rec709`, expected one of `Rec709`, `Rec2020`, `Srgb`, `Linear`, `LogToRec709`, `Rec709ToLog`"},
        {R"({"color_space": {}})", "invalid value: map, expected map with a single key"},
        {R"({"color_space": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"tone": 5})", "invalid type: integer `5`, expected struct ToneOps"},
        {R"({"vignette": "x"})", "invalid type: string \"x\", expected struct VignetteOps"},
        {R"({"creative": {"look": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"curves": {"red": {}}})", "invalid type: map, expected a sequence"},
        {R"({"curves": {"red": [{"x": 0.5}]}})", "missing field `y`"},
        {R"({"curves": {"red": [{"x": 0.5, "y": null}]}})", "invalid type: unit value, expected f64"},
        {R"({"brightness": {"Static": true}})", "invalid type: boolean `true`, expected f64"},
        {R"({"masks": [{"shape": "Blob"}]})",
         "unknown variant `Blob`, expected one of `Ellipse`, `Rectangle`, `Path`, `Source`"},
        {R"({"lift": {"r": 1, "r": 2}})", "<read succeeded>"},  // parsed text keeps the last key
        {R"(7)", "invalid type: integer `7`, expected struct ColorOps"},
        // The bad value sorting first is reported.
        {R"({"tint": "a", "contrast": "b"})", "unknown variant `b`, expected `Static` or `Animated`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<ColorOps>(c.input), c.message) << c.input;
    EXPECT_EQ(read_error<ColorOps>(R"({"tint": 1, "contrast": {"Fixed": 1}})"),
              "unknown variant `Fixed`, expected `Static` or `Animated`");
    auto space = read<ColorOps>(R"({"color_space": {"LogToRec709": null}})");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->color_space, ColorSpace::LogToRec709);
    auto wheel = read<ColorOps>(R"({"input_lut": "x", "lift": {"master": 0.1}, "tone": {"highlights": {"Static": 10}}})");
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->lift, (LGGWheel{std::nullopt, std::nullopt, std::nullopt, 0.1}));
    EXPECT_FALSE(wheel->highlights);
    EXPECT_EQ(wheel->tone->highlights, fixed(10));
}

TEST(AstColour, CopiesShareNothing) {
    const ColorOps original = full_grade();
    ColorOps copy = original;
    copy.curves->master->front().x = 0.25;
    copy.masks.front().invert = true;
    std::get<1>(copy.contrast->value).keyframes[0].value = 99;
    EXPECT_EQ(original.curves->master->front().x, 1.0);
    EXPECT_FALSE(original.masks.front().invert);
    EXPECT_EQ(original.contrast->track()->keyframes[0].value, -20);
    EXPECT_NE(original, copy);
    EXPECT_EQ(original, full_grade());
}

}  // namespace
}  // namespace taviklang::ast
