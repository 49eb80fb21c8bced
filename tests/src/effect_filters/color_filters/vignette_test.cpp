// The grade's vignette section as one filter in engine units.

#include "effect_filters/color_filters/vignette.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler::color_filters {
namespace {

namespace vf = mlt::timeline::video_filter;

constexpr ScalarTiming kTiming{30, 1, 90};

types::AnimatableValue<double> fixed(double v) { return types::Static<double>{v}; }

types::ColorOps grade(types::Vignette v) {
    types::ColorOps out;
    out.vignette = std::move(v);
    return out;
}

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile(const types::Vignette& v) {
    return compile_vignette_filter(grade(v), "clip", kTiming);
}

vf::Vignette filter(const types::Vignette& v) {
    auto out = compile(v);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out || !*out || !(*out)->is<vf::Vignette>()) {
        ADD_FAILURE() << "no vignette filter";
        return {};
    }
    return *(*out)->as<vf::Vignette>();
}

TEST(CompileVignetteFilter, NoAmountNoFilter) {
    EXPECT_FALSE(*compile_vignette_filter(types::ColorOps{}, "clip", kTiming));
    EXPECT_FALSE(*compile({std::nullopt, fixed(30), fixed(70), fixed(20)}));
    EXPECT_FALSE(*compile({types::Animated<double>{}, std::nullopt, std::nullopt, std::nullopt}))
        << "an amount with no keyframes counts as absent";
    types::Animated<double> zero{{{types::Time{0, 1}, 0.0}, {types::Time{2, 1}, 0.0}}};
    EXPECT_FALSE(*compile({zero, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(CompileVignetteFilter, DefaultsAndMappings) {
    const vf::Vignette v = filter({fixed(-30), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(v.amount.value, -0.3);
    EXPECT_EQ(v.midpoint.value, 0.5);
    EXPECT_EQ(v.roundness.value, 0.5);
    EXPECT_EQ(v.feather.value, 0.5);
    EXPECT_FALSE(v.amount.curve);

    struct Case {
        double midpoint;
        double roundness;
        double want_midpoint;
        double want_roundness;
    };
    const Case cases[] = {{2, -40, 0.05, 0}, {0, 0, 0.05, 0}, {100, 100, 1, 1}, {60, 25, 0.6, 0.25}};
    for (const Case& c : cases) {
        const vf::Vignette m = filter({fixed(10), fixed(c.midpoint), fixed(c.roundness), std::nullopt});
        EXPECT_EQ(m.midpoint.value, c.want_midpoint) << c.midpoint;
        EXPECT_EQ(m.roundness.value, c.want_roundness) << c.roundness;
    }
}

TEST(CompileVignetteFilter, AnAnimatedAmountBecomesAMappedCurve) {
    types::Animated<double> ramp{{{types::Time{0, 1}, 0.0}, {types::Time{2, 1}, 50.0}}};
    const vf::Vignette v = filter({ramp, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(v.amount.value, 0);
    ASSERT_TRUE(v.amount.curve);
    const auto& points = v.amount.curve->points;
    ASSERT_GE(points.size(), 2u);
    EXPECT_EQ(points.front().frame, 0u);
    EXPECT_EQ(points.front().value, 0);
    bool reached = false;
    for (const auto& p : points) reached = reached || (p.frame == 60 && std::abs(p.value - 0.5) < 1e-12);
    EXPECT_TRUE(reached) << "the curve reaches 0.5 at 2 s";
}

TEST(CompileVignetteFilter, EditorRangeFailuresNameTheField) {
    auto roundness = compile({fixed(10), std::nullopt, fixed(150), std::nullopt});
    ASSERT_FALSE(roundness);
    EXPECT_EQ(roundness.error().message(),
              "Vignette roundness is invalid (clip): static value 150 is outside allowed range -100..=100");
    auto feather = compile({fixed(10), std::nullopt, std::nullopt, fixed(120)});
    ASSERT_FALSE(feather);
    EXPECT_TRUE(feather.error().is<compile_error_kind::InvalidParameter>());
    EXPECT_EQ(feather.error().message(),
              "Vignette feather is invalid (clip): static value 120 is outside allowed range 0..=100");
    // The first failing field ends the compile.
    auto first = compile({fixed(101), std::nullopt, fixed(150), std::nullopt});
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message().find("Vignette amount"), std::string::npos);
}

TEST(CompileVignetteFilter, AnOvershootingEasingIsUnsupported) {
    types::Animated<double> overshoot{{{types::Time{0, 1}, 0.0, types::easing::BezierCurve{0.3, 2.5, 0.6, 1.5}},
                                       {types::Time{2, 1}, 100.0}}};
    auto out = compile({overshoot, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "MLT migration does not yet support Vignette amount (clip)");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::color_filters
