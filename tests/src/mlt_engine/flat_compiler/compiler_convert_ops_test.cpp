// Editor grades and transforms as the timeline language's records in engine
// units; filter-argument escaping checked against ffmpeg itself.

#include "mlt_engine/flat_compiler/compiler_convert_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "support/shell_command.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::state::compiler_convert_ops {
namespace {

namespace ast = taviklang::ast;
using Wheel = ast::LGGWheel;

types::AnimatableValue<double> fixed(double v) { return types::Static<double>{v}; }

types::AnimatableValue<double> keyed(std::vector<std::pair<types::Time, double>> keys) {
    types::Animated<double> out;
    for (auto& [time, value] : keys) out.keyframes.push_back({time, value, types::easing::EaseIn{}});
    return out;
}

double static_of(const std::optional<ast::AnimatableValue<double>>& value) {
    return value && value->static_value() ? *value->static_value() : std::nan("");
}

TEST(ConvertColorOps, SlidersBecomeEngineUnits) {
    struct Case {
        const char* name;
        std::optional<types::AnimatableValue<double>> types::ColorOps::*member;
        double slider;
        std::optional<ast::AnimatableValue<double>> ast::ColorOps::*result;
        double expected;  // NaN: left absent
    };
    using C = types::ColorOps;
    using A = ast::ColorOps;
    const double absent = std::nan("");
    const Case cases[] = {
        {"contrast 0", &C::contrast, 0, &A::contrast, 1.0},
        {"contrast -100", &C::contrast, -100, &A::contrast, 0.0},
        {"saturation 100", &C::saturation, 100, &A::saturation, 1.0},
        {"brightness 25", &C::brightness, 25, &A::brightness, 0.25},
        {"tint unchanged", &C::tint, 12, &A::tint, 12},
        {"exposure unchanged", &C::exposure, -1.5, &A::exposure, -1.5},
        {"temperature 0 is absent", &C::temperature, 0, &A::temperature, absent},
        {"temperature 10", &C::temperature, 10, &A::temperature, 7050},
        {"temperature 200", &C::temperature, 200, &A::temperature, 17500},
        {"temperature -120 limited", &C::temperature, -120, &A::temperature, 1000},
    };
    for (const Case& c : cases) {
        types::ColorOps grade;
        grade.*(c.member) = fixed(c.slider);
        const ast::ColorOps out = convert_color_ops(grade);
        if (std::isnan(c.expected)) {
            EXPECT_FALSE((out.*(c.result)).has_value()) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(static_of(out.*(c.result)), c.expected) << c.name;
        }
    }
}

TEST(ConvertColorOps, KeyframesKeepTimesAndEasingsWithConvertedValues) {
    types::ColorOps grade;
    grade.contrast = keyed({{types::Time{1, 3}, -50}, {types::Time{2, 1}, 50}});
    grade.temperature = keyed({{types::Time{0, 1}, 0}, {types::Time{1, 1}, 0}});
    const ast::ColorOps out = convert_color_ops(grade);
    ASSERT_TRUE(out.contrast && out.contrast->track());
    const auto& keys = out.contrast->track()->keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].time.time, (ast::Time{1, 3}));
    EXPECT_EQ(keys[1].time.time, (ast::Time{2, 1}));
    EXPECT_DOUBLE_EQ(keys[0].value, 0.5);
    EXPECT_DOUBLE_EQ(keys[1].value, 1.5);
    EXPECT_EQ(keys[0].easing.kind, ast::EasingType::Kind::EaseIn);
    EXPECT_FALSE(out.temperature) << "zero at every keyframe is no white-balance change";
}

TEST(ConvertColorOps, SectionsWheelsCurvesAndSecondary) {
    types::ColorOps grade;
    grade.whites = fixed(20);
    grade.shadow_color = types::ColorWheelValue{200, 50, -40};
    grade.gain = types::ColorWheelValue{0, 0, 100};
    grade.input_lut = " name ";
    grade.rgb_curves = types::RgbCurves{};
    grade.rgb_curves->red.points = {{0.5, 0.5}, {0.501, 0.9}};
    grade.hue_sat_curves = types::HueSatCurves::neutral();
    grade.hue_sat_curves->hue_vs_hue.points = {{0, 0.5}, {0.5, 0.5}, {1, 0.5}};
    grade.hue_sat_curves->sat_vs_sat.points = {{0, 0.5}, {1, 0.6}};
    grade.hsl_secondary = types::HslSecondary{{350, 40, 0}, {50, 20, 0}, {50, 100, 0}, 3, 4, 10, 50, -20};

    const ast::ColorOps out = convert_color_ops(grade);
    ASSERT_TRUE(out.tone);
    EXPECT_DOUBLE_EQ(static_of(out.tone->whites), 20);
    EXPECT_FALSE(out.tone->highlights);
    EXPECT_EQ(out.shadows, (ast::ColorWheelOps{200, 0.5, -0.4}));
    EXPECT_EQ(out.gain, (Wheel{1, 1, 1, 1.5}));
    EXPECT_FALSE(out.lift);
    EXPECT_EQ(out.lut, " name ");
    ASSERT_TRUE(out.curves);
    EXPECT_EQ(out.curves->red, (ast::Curve{{0.501, 0.9}}));
    EXPECT_EQ(out.curves->master, ast::Curve{});
    EXPECT_FALSE(out.curves->hue_vs_hue) << "a flat hue curve changes nothing";
    EXPECT_TRUE(out.curves->sat_vs_sat);
    EXPECT_FALSE(out.curves->sat_vs_lum);
    ASSERT_TRUE(out.hsl_select);
    EXPECT_EQ(out.hsl_select->hue_range, (ast::ValueRange{330, 360}));
    EXPECT_EQ(out.hsl_select->saturation_range, (ast::ValueRange{40, 60}));
    EXPECT_EQ(out.hsl_select->lightness_range, (ast::ValueRange{0, 100}));
    EXPECT_EQ(out.hsl_select->adjust, (ast::HslAdjust{10, 1.5, -0.2}));
    EXPECT_FALSE(out.color_space);
}

TEST(ConvertRgbCurvePoints, DropsClampsSortsAndKeepsTheLastOfEachStep) {
    const double nan = std::nan("");
    EXPECT_EQ(convert_rgb_curve_points({{0.5, 0.5}, {0.501, 0.9}}), (std::vector<ast::CurvePoint>{{0.501, 0.9}}));
    EXPECT_EQ(convert_rgb_curve_points({{0.2, nan}, {1.2, -0.1}, {0, 0}}),
              (std::vector<ast::CurvePoint>{{0, 0}, {1, 0}}));
    EXPECT_EQ(convert_rgb_curve_points({{0.9, 0.1}, {0.1, 0.9}}), (std::vector<ast::CurvePoint>{{0.1, 0.9}, {0.9, 0.1}}));
}

TEST(ConvertSpatialOps, CarriesEveryMemberWithExactKeyTimes) {
    types::SpatialOps spatial;
    spatial.rotation = keyed({{types::Time{1001, 30000}, 15}});
    spatial.scale = types::Static<types::Scale>{{{types::DimensionUnit::Percent, 50}, {types::DimensionUnit::Px, 20}}};
    const ast::SpatialOps out = convert_spatial_ops(spatial);
    ASSERT_TRUE(out.rotation && out.rotation->track());
    EXPECT_EQ(out.rotation->track()->keyframes.at(0).time.time, (ast::Time{1001, 30000}));
    ASSERT_TRUE(out.scale && out.scale->static_value());
    EXPECT_EQ(*out.scale->static_value(), (ast::Scale{ast::DimensionValue::percent(50), ast::DimensionValue::px(20)}));
    EXPECT_FALSE(out.position);
    EXPECT_FALSE(out.crop);
    EXPECT_FALSE(out.flip);
}

TEST(EscapeFfmpegFilterArg, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/luts/a:b,c's.cube", R"(/luts/a\\:b\,c\\\'s.cube)"},
        {"/plain/path.cube", "/plain/path.cube"},
        {R"(/a\b)", R"(/a\\\\b)"},
        {"/x[1];y]", R"(/x\[1\]\;y\])"},
        {R"(\')", R"(\\\\\\\')"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_ffmpeg_filter_arg(c.in), c.out) << c.in;
}

// ffmpeg unescapes the graph and then the option list; a LUT that paints
// everything red proves that it opened exactly the named file.
TEST(EscapeFfmpegFilterArg, FfmpegLoadsTheCubeWhoseNameHoldsEveryEscapedCharacter) {
    test::ScratchDir scratch("convert-ops-lut");
    const std::filesystem::path folder = scratch.path() / R"(a\b'c:d,e[f]g;h)";
    std::filesystem::create_directories(folder);
    const std::filesystem::path cube = folder / R"(x\y'z:1,2[3]4;5.cube)";
    {
        std::ofstream out(cube);
        out << "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i) out << "1 0 0\n";
    }
    const std::string graph = "lut3d=file=" + escape_ffmpeg_filter_arg(cube.string());
    const auto pixels = test::shell_output(
        "ffmpeg -v error -f lavfi -i color=c=gray:s=2x2:d=0.04 -vf " + test::shell_quote(graph) +
        " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_TRUE(pixels) << "ffmpeg refused " << graph;
    EXPECT_EQ(*pixels, std::string("\xff\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00", 12));
}

TEST(ConvertInputLut, AbsolutePathsPresetsAndMissingNames) {
    EXPECT_FALSE(convert_input_lut(std::nullopt));
    EXPECT_EQ(convert_input_lut("/luts/a:b.cube"), R"(/luts/a\\:b.cube)");
    EXPECT_FALSE(convert_input_lut("no-such-preset"));
    const auto preset = convert_input_lut("linear-to-srgb");
    ASSERT_TRUE(preset) << "the source tree's presets are the fallback folder";
    EXPECT_TRUE(preset->ends_with("linear-to-srgb.cube")) << *preset;
}

TEST(ConvertEffects, SkipsDisabledSilentlyAndUnmappedWithAWarning) {
    auto blur = types::VideoEffect::new_default("GaussianBlur");
    auto disabled = types::VideoEffect::new_default("GaussianBlur");
    auto unmapped = types::VideoEffect::new_default("Timecode");
    ASSERT_TRUE(blur && disabled && unmapped);
    disabled->enabled = false;
    log::Capture capture;
    const auto out = convert_effects({*blur, *disabled, *unmapped});
    EXPECT_EQ(out.size(), 1u);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message,
              "Effect Timecode has no engine IR mapping — silently skipping. UI catalog `supportLevel` should "
              "already mark this as unsupported.");
}

}  // namespace
}  // namespace tavik::state::compiler_convert_ops
