#include "preview/program_color_grade.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/spatial/color_ops.hpp"

namespace tavik::preview {
namespace {

using GradeKind = UnsupportedGrade::Kind;
using types::Static;

Static<double> v(double value) { return Static<double>{value}; }

types::Mask rect_mask(double opacity, types::MaskBlendMode mode) {
    types::Mask mask;
    mask.shape = types::mask_shape::Rect{0, 0, 1, 1};
    mask.params.opacity = opacity;
    mask.params.blend_mode = mode;
    return mask;
}

types::Curve curve(std::vector<types::CurvePoint> points) { return types::Curve{std::move(points)}; }

std::vector<float> row(const ProgramColorGrade& grade, std::size_t r) {
    const auto begin = grade.curve_table.begin() + std::ptrdiff_t(r * ProgramColorGrade::kLutWidth);
    return {begin, begin + ProgramColorGrade::kLutWidth};
}

TEST(ProgramColorGrade, RefusalsComeInOrderWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(types::ColorOps&)> set;
        std::optional<UnsupportedGrade> refused;
    };
    const auto creative = [](auto&& f) {
        return [f](types::ColorOps& ops) {
            ops.creative.emplace();
            f(*ops.creative);
        };
    };
    const Case cases[] = {
        {"an empty input LUT", [](auto& o) { o.input_lut = ""; }, std::nullopt},
        {"an input LUT before everything", [](auto& o) {
             o.input_lut = "warm.cube";
             o.vignette = types::Vignette{.amount = v(0.5)};
         }, UnsupportedGrade{GradeKind::InputLut, {}}},
        {"a creative block with only an intensity", creative([](auto& c) { c.intensity = v(80); }), std::nullopt},
        {"a creative look", creative([](auto& c) { c.look = "teal"; }), UnsupportedGrade{GradeKind::Creative, {}}},
        {"an empty creative look", creative([](auto& c) { c.look = ""; }), std::nullopt},
        {"creative faded film", creative([](auto& c) { c.faded_film = v(0.01); }), UnsupportedGrade{GradeKind::Creative, {}}},
        {"a creative tint", creative([](auto& c) { c.shadow_tint.emplace(); }), UnsupportedGrade{GradeKind::Creative, {}}},
        {"a vignette amount", [](auto& o) { o.vignette = types::Vignette{.amount = v(-0.2)}; },
         UnsupportedGrade{GradeKind::Vignette, {}}},
        {"a vignette without an amount", [](auto& o) { o.vignette = types::Vignette{.midpoint = v(30)}; },
         std::nullopt},
        {"a lift wheel", [](auto& o) { o.lift = types::ColorWheelValue{0, 20, 0}; },
         UnsupportedGrade{GradeKind::Primaries, {}}},
        {"a neutral gain wheel", [](auto& o) { o.gain = types::ColorWheelValue{}; }, std::nullopt},
        {"masks without a canvas", [](auto& o) { o.masks = {rect_mask(1, types::MaskBlendMode::Add)}; },
         UnsupportedGrade{GradeKind::Masks, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        types::ColorOps ops;
        c.set(ops);
        const auto grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
        if (!c.refused) {
            EXPECT_TRUE(grade) << grade.error().to_string();
            continue;
        }
        ASSERT_FALSE(grade);
        EXPECT_EQ(grade.error(), *c.refused);
    }

    const std::pair<GradeKind, const char*> texts[] = {{GradeKind::InputLut, "input LUT"},
                                                        {GradeKind::Creative, "creative"},
                                                        {GradeKind::Vignette, "vignette"},
                                                        {GradeKind::Primaries, "primaries"},
                                                        {GradeKind::Masks, "masks"}};
    for (const auto& [kind, text] : texts) EXPECT_EQ((UnsupportedGrade{kind, {}}.to_string()), text);
    EXPECT_EQ((UnsupportedGrade{GradeKind::InvalidCurve, "red is bent"}.to_string()), "invalid curve: red is bent");
}

TEST(ProgramColorGrade, BasicAdjustments) {
    types::ColorOps exposure;
    exposure.exposure = v(1);
    const auto g = ProgramColorGrade::from_color_ops(exposure, std::nullopt);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->basic_enabled);
    EXPECT_FALSE(g->tone_enabled || g->rgb_curves_enabled || g->hue_sat_curves_enabled || g->wheels_enabled ||
                 g->hsl_enabled);
    EXPECT_EQ(g->basic, (std::array<float, 4>{2, 0, 1, 1}));
    EXPECT_EQ(g->curve_table, ProgramColorGrade::initial_curve_table());
    EXPECT_EQ(g->white_balance, (std::array<float, 3>{1, 1, 1})) << "temperature and tint 0 are exactly neutral";
    EXPECT_FALSE(g->mask_coverage);

    struct Case {
        const char* name;
        std::function<void(types::ColorOps&)> set;
        bool enabled;
        std::array<float, 4> basic;
    };
    const Case cases[] = {
        {"neutral values present", [](auto& o) {
             o.brightness = v(0);
             o.saturation = v(100);
         }, false, {1, 0, 1, 1}},
        {"absent saturation reads 100", [](auto& o) { o.contrast = v(50); }, true, {1, 0, 1.5f, 1}},
        {"a non-finite value reads as its default", [](auto& o) { o.saturation = v(NAN); }, false, {1, 0, 1, 1}},
        {"a keyframed value reads its first key", [](auto& o) {
             o.brightness = types::Animated<double>{{{{1, 1}, 20.0, {}}, {{2, 1}, 60.0, {}}}};
         }, true, {1, 0.2f, 1, 1}},
        {"below the tolerance", [](auto& o) { o.exposure = v(0.0000005); }, false, {std::exp2(0.0000005f), 0, 1, 1}},
        {"a tint alone", [](auto& o) { o.tint = v(30); }, true, {1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        types::ColorOps ops;
        c.set(ops);
        const auto grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
        ASSERT_TRUE(grade);
        EXPECT_EQ(grade->basic_enabled, c.enabled);
        EXPECT_EQ(grade->basic, c.basic);
    }
}

TEST(ProgramColorGrade, WhiteBalanceGainsKeepTheLumaOfGrey) {
    types::ColorOps ops;
    ops.temperature = v(250);  // clamped to one
    ops.tint = v(-40);
    const auto grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
    ASSERT_TRUE(grade);
    const float r = 2.3f * std::pow(1.5f, -0.4f);
    const float g = std::pow(1.5f, 0.4f);
    const float b = std::pow(2.3f, -1.0f) * std::pow(1.5f, -0.4f);
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    EXPECT_FLOAT_EQ(grade->white_balance[0], r / luma);
    EXPECT_FLOAT_EQ(grade->white_balance[1], g / luma);
    EXPECT_FLOAT_EQ(grade->white_balance[2], b / luma);
    const auto& w = grade->white_balance;
    EXPECT_NEAR(0.2126f * w[0] + 0.7152f * w[1] + 0.0722f * w[2], 1.0f, 1e-6);
}

TEST(ProgramColorGrade, ToneCurveFromTheFourSliders) {
    types::ColorOps blacks;
    blacks.blacks = v(100);
    const auto grade = ProgramColorGrade::from_color_ops(blacks, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_TRUE(grade->tone_enabled);
    const auto tone = row(*grade, 0);
    EXPECT_EQ(tone[0], 38.0f / 255) << "y0 = 0.15";
    EXPECT_EQ(tone[63], 84.0f / 255) << "y1 = 0.33 at the second knot";
    EXPECT_EQ(tone[255], 1.0f) << "whites 0 keeps the white point";
    for (std::size_t i = 1; i < tone.size(); ++i) EXPECT_GE(tone[i], tone[i - 1]) << i;
    EXPECT_EQ(row(*grade, 1), row(ProgramColorGrade{}, 1)) << "other rows keep their initial values";

    // Every value is an 8-bit code; the middle knot stays at 0.5.
    types::ColorOps mixed;
    mixed.highlights = v(-40);
    mixed.whites = v(-100);
    const auto m = ProgramColorGrade::from_color_ops(mixed, std::nullopt);
    ASSERT_TRUE(m);
    const auto r0 = row(*m, 0);
    for (float value : r0) EXPECT_EQ(std::round(value * 255), value * 255);
    EXPECT_EQ(r0[0], 0.0f);
    EXPECT_NEAR(r0[255] * 255, 0.85 * 255, 1) << "y4 = 1 - 0.15";
    EXPECT_EQ(r0[127], 127.0f / 255) << "y2 = 0.5 at the middle knot";
}

TEST(ProgramColorGrade, CurveRowsAndTheirErrors) {
    types::ColorOps ops;
    ops.rgb_curves = types::RgbCurves{curve({{0, 0}, {1, 1}}), curve({{0, 1}, {1, 0}}), curve({{0, 0}, {1, 1}}),
                                      curve({{0, 0}, {1, 1}})};
    auto grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_TRUE(grade->rgb_curves_enabled);
    EXPECT_FLOAT_EQ(row(*grade, 2)[0], 1.0f) << "red inverted";
    EXPECT_FLOAT_EQ(row(*grade, 2)[255], 0.0f);
    EXPECT_EQ(row(*grade, 1), row(ProgramColorGrade{}, 1));

    ops.rgb_curves->blue = curve({{0, 0}, {0.5, 0.5}});
    grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
    ASSERT_FALSE(grade);
    EXPECT_EQ(grade.error().kind, GradeKind::InvalidCurve);
    EXPECT_NE(grade.error().message.find("must contain"), std::string::npos) << grade.error().message;

    types::ColorOps hue;
    hue.hue_sat_curves = types::HueSatCurves::neutral();
    EXPECT_FALSE(ProgramColorGrade::from_color_ops(hue, std::nullopt)->hue_sat_curves_enabled);
    hue.hue_sat_curves->luma_vs_sat = curve({{0, 0.5}, {0.5, 0.8}, {1, 0.5}});
    grade = ProgramColorGrade::from_color_ops(hue, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_TRUE(grade->hue_sat_curves_enabled);
    EXPECT_GT(row(*grade, 7)[128], 0.7f) << "luma vs sat is row 7";
    EXPECT_EQ(row(*grade, 5), row(ProgramColorGrade{}, 5));
    EXPECT_EQ(row(*grade, 10), row(ProgramColorGrade{}, 10));
}

TEST(ProgramColorGrade, ColourWheelsAndSecondary) {
    types::ColorOps ops;
    ops.midtone_color = types::ColorWheelValue{0, 50, 0};
    ops.highlight_color = types::ColorWheelValue{NAN, 50, 0};
    ops.shadow_color = types::ColorWheelValue{0, 0, 300};  // clamped to 1
    auto grade = ProgramColorGrade::from_color_ops(ops, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_TRUE(grade->wheels_enabled);
    EXPECT_FLOAT_EQ(grade->wheel_midtones[0], 0.5f);
    EXPECT_FLOAT_EQ(grade->wheel_midtones[1], -0.25f);
    EXPECT_FLOAT_EQ(grade->wheel_midtones[2], -0.25f);
    EXPECT_EQ(grade->wheel_highlights, (std::array<float, 3>{0, 0, 0})) << "a wheel that is not finite";
    EXPECT_EQ(grade->wheel_shadows, (std::array<float, 3>{1, 1, 1}));

    types::ColorOps neutral_wheels;
    neutral_wheels.midtone_color = types::ColorWheelValue{120, 0, 0};
    EXPECT_FALSE(ProgramColorGrade::from_color_ops(neutral_wheels, std::nullopt)->wheels_enabled);

    types::ColorOps secondary;
    secondary.hsl_secondary = types::HslSecondary{{120, 30, 10}, {50, 40, 5}, {60, 20, 4}, 7, 8, 15, -5, 2};
    grade = ProgramColorGrade::from_color_ops(secondary, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_TRUE(grade->hsl_enabled);
    using Rows = std::array<std::array<float, 4>, 3>;
    EXPECT_EQ(grade->hsl, (Rows{{{120, 30, 10, 50}, {40, 5, 60, 20}, {4, 15, -5, 2}}})) << "denoise and blur unused";
    secondary.hsl_secondary = types::HslSecondary{{120, 30, 10}, {50, 40, 5}, {60, 20, 4}, 7, 8, 0, 0, 0};
    grade = ProgramColorGrade::from_color_ops(secondary, std::nullopt);
    ASSERT_TRUE(grade);
    EXPECT_FALSE(grade->hsl_enabled);
    EXPECT_EQ(grade->hsl, Rows{});
}

TEST(ProgramColorGrade, MaskCoverageMap) {
    using Mode = types::MaskBlendMode;
    struct Case {
        const char* name;
        std::vector<types::Mask> masks;
        std::optional<float> value;  // everywhere on the canvas; none: no map
    };
    types::Mask two_points;
    two_points.shape = types::mask_shape::FreeForm{{{0, 0}, {1, 1}}, true};
    two_points.params.opacity = 1;
    const Case cases[] = {
        {"one mask", {rect_mask(0.5, Mode::Add)}, 0.5f},
        {"intersected", {rect_mask(1, Mode::Add), rect_mask(0.5, Mode::Intersect)}, 0.5f},
        {"added up to one", {rect_mask(0.75, Mode::Add), rect_mask(0.5, Mode::Add)}, 1.0f},
        {"subtracted", {rect_mask(0.75, Mode::Add), rect_mask(0.5, Mode::Subtract)}, 0.25f},
        {"subtract first inverts", {rect_mask(0.25, Mode::Subtract)}, 0.75f},
        {"a free form of two points", {rect_mask(1, Mode::Add), two_points}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        types::ColorOps ops;
        ops.exposure = v(0.5);
        ops.masks = c.masks;
        const auto grade = ProgramColorGrade::from_color_ops(ops, std::pair{4u, 3u});
        ASSERT_TRUE(grade) << grade.error().to_string();
        EXPECT_TRUE(grade->basic_enabled);
        if (!c.value) {
            EXPECT_FALSE(grade->mask_coverage);
            continue;
        }
        ASSERT_TRUE(grade->mask_coverage);
        EXPECT_EQ(grade->mask_coverage->width, 4u);
        EXPECT_EQ(grade->mask_coverage->height, 3u);
        EXPECT_EQ(grade->mask_coverage->coverage, std::vector<float>(12, *c.value));
    }

    // A mask covering the left half: pixel centres decide.
    types::ColorOps half;
    half.masks = {rect_mask(1, Mode::Add)};
    std::get<types::mask_shape::Rect>(half.masks[0].shape).width = 0.5;
    const auto grade = ProgramColorGrade::from_color_ops(half, std::pair{4u, 1u});
    ASSERT_TRUE(grade && grade->mask_coverage);
    EXPECT_EQ(grade->mask_coverage->coverage, (std::vector<float>{1, 1, 0, 0}));

    EXPECT_EQ(ProgramColorGrade::from_color_ops(half, std::pair{0u, 1080u}).error().kind, GradeKind::Masks)
        << "a canvas without area cannot confine the grade";
}

TEST(MaskToCoverageSpec, ShapesAndParametersThatCannotBeSampled) {
    types::Mask ellipse;
    ellipse.shape = types::mask_shape::Ellipse{0.5, 0.4, 0.2, 0.1};
    ellipse.params = {.feather = 3, .expansion = -2, .opacity = 0.7, .inverted = true,
                      .blend_mode = types::MaskBlendMode::Intersect};
    const auto spec = mask_to_coverage_spec(ellipse);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->kind, 0u);
    EXPECT_EQ((std::array{spec->x, spec->y, spec->width, spec->height}), (std::array{0.5, 0.4, 0.2, 0.1}));
    EXPECT_EQ(spec->feather, 3);
    EXPECT_EQ(spec->expansion, -2);
    EXPECT_EQ(spec->opacity, 0.7);
    EXPECT_TRUE(spec->inverted);
    EXPECT_EQ(spec->mode, 2u);

    types::Mask triangle;
    triangle.shape = types::mask_shape::FreeForm{{{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}}, true};
    triangle.params.opacity = 1;
    const auto poly = mask_to_coverage_spec(triangle);
    ASSERT_TRUE(poly);
    EXPECT_EQ(poly->kind, 2u);
    EXPECT_EQ(poly->points, (std::vector<double>{0.1, 0.1, 0.9, 0.1, 0.5, 0.9}));

    const std::vector<std::pair<const char*, std::function<void(types::Mask&)>>> spoil = {
        {"negative feather", [](auto& m) { m.params.feather = -1; }},
        {"feather not finite", [](auto& m) { m.params.feather = INFINITY; }},
        {"expansion not finite", [](auto& m) { m.params.expansion = NAN; }},
        {"opacity above one", [](auto& m) { m.params.opacity = 1.5; }},
        {"opacity below zero", [](auto& m) { m.params.opacity = -0.1; }},
        {"opacity not a number", [](auto& m) { m.params.opacity = NAN; }},
        {"a coordinate not finite",
         [](auto& m) { std::get<types::mask_shape::FreeForm>(m.shape).points[1].x = NAN; }},
        {"two points", [](auto& m) { std::get<types::mask_shape::FreeForm>(m.shape).points.pop_back(); }},
    };
    for (const auto& [name, change] : spoil) {
        types::Mask mask = triangle;
        change(mask);
        EXPECT_FALSE(mask_to_coverage_spec(mask)) << name;
    }
}

}  // namespace
}  // namespace tavik::preview
