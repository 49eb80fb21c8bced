#include "effect_filters/video_filter_stack.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/mlt_engine/compiler/support/effect_fixture.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace ek = types::effect_kind;
namespace vf = mlt::timeline::video_filter;
using test::compiler::effect;
using test::compiler::label_of;
using test::compiler::outcome;
using test::compiler::stack_of;
using types::EffectTimeRange;
using types::Time;

std::string refused(std::string_view feature, const types::VideoEffect& e) {
    return "MLT migration does not yet support " + std::string(feature) + " (" + label_of(e) + ")";
}

TEST(VideoFilterStack, NothingToCompileGivesNoFilters) {
    const auto out = stack_of({});
    ASSERT_TRUE(out) << outcome(out);
    EXPECT_TRUE(out->filters.empty());
    EXPECT_EQ(out->grade_filter_count, 0u);
}

TEST(VideoFilterStack, TheLabelNamesOwnerAndEffect) {
    const auto id = test::compiler::fixed_id("x");
    EXPECT_EQ(effect_context_label("owner", id), "clip owner effect " + id.to_string());
}

TEST(VideoFilterStack, WithEffectsOffAClipGetsNoFilters) {
    types::clip::Clip clip;
    clip.id = test::compiler::fixed_id("clip");
    clip.color_ops.brightness = types::Static<double>{40};
    clip.effects.push_back(effect(ek::GaussianBlur{30}));
    clip.effects.push_back(effect(ek::Crop{}));  // refused when compiled
    const auto off = compile_video_filters(clip, EffectHostTiming{30, 1, 90}, false, 0, 0, ClipFilterContext{});
    ASSERT_TRUE(off) << off.error().message();
    EXPECT_TRUE(off->filters.empty());
    EXPECT_EQ(off->grade_filter_count, 0u);
    const auto on = compile_video_filters(clip, EffectHostTiming{30, 1, 90}, true, 0, 0, ClipFilterContext{});
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().message(), "MLT migration does not yet support Crop (clip " + clip.id.to_string() +
                                        " effect " + clip.effects[1].id.to_string() + ")");
}

TEST(VideoFilterStack, ASwitchedOffEffectIsNotLookedAt) {
    auto e = effect(ek::GaussianBlur{5000});
    e.range = EffectTimeRange{Time{2, 1}, Time{1, 1}};
    e.enabled = false;
    EXPECT_EQ(outcome(stack_of({e})), "ok");
    e.enabled = true;
    EXPECT_EQ(outcome(stack_of({e})), refused("video effect range", e));
}

TEST(VideoFilterStack, RangedEffectsAreWindowedAndOthersAreNot) {
    auto first = effect(ek::GaussianBlur{6}, "first");
    first.range = EffectTimeRange{Time{0, 1}, Time{1, 1}};
    const auto second = effect(ek::GaussianBlur{9}, "second");
    auto nothing = effect(ek::GaussianBlur{0}, "nothing");  // compiles to no filter
    nothing.range = EffectTimeRange{Time{1, 1}, Time{2, 1}};
    const auto out = stack_of({first, nothing, second});
    ASSERT_TRUE(out) << outcome(out);
    ASSERT_EQ(out->filters.size(), 2u);
    const auto* ranged = out->filters[0].as<vf::Ranged>();
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(ranged->start, 0u);
    EXPECT_EQ(ranged->duration, 30u);
    EXPECT_EQ(ranged->filter->as<vf::GaussianBlur>()->sigma.value, 2.0);
    EXPECT_EQ(out->filters[1].as<vf::GaussianBlur>()->sigma.value, 3.0);
}

TEST(VideoFilterStack, KeyframesOfARangedEffectCountFromItsStart) {
    auto e = effect(ek::GaussianBlur{0});
    e.range = EffectTimeRange{Time{1, 1}, Time{2, 1}};
    // Half a second into the window is frame 15 of the filter, not 45.
    e.animations["radius"] = test::compiler::linear_keys({{Time{0, 1}, 0}, {Time{1, 2}, 30}});
    const auto out = stack_of({e});
    ASSERT_TRUE(out) << outcome(out);
    const auto& curve = out->filters.at(0).as<vf::Ranged>()->filter->as<vf::GaussianBlur>()->sigma.curve;
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->points.size(), 2u);
    EXPECT_EQ(curve->points[1].frame, 15u);
    EXPECT_EQ(curve->points[1].value, 10.0);
}

TEST(VideoFilterStack, UnrenderedKindsFailTheWholeStack) {
    for (const auto& params : std::vector<types::VideoEffectParams>{ek::Crop{}, ek::BrightnessContrast{},
                                                                     ek::ColorBalance{}, ek::HueSaturation{},
                                                                     ek::LumetriColor{}, ek::AutoReframe{}}) {
        const auto e = effect(params);
        EXPECT_EQ(outcome(stack_of({effect(ek::Median{1}, "before"), e})),
                  refused(types::type_name(params), e));
    }
}

TEST(VideoFilterStack, TheGradeLeadsAndOnlyItsFiltersBeforeTheLutAreCounted) {
    types::ColorOps grade;
    grade.vignette = types::Vignette{types::Static<double>{-20}, std::nullopt, std::nullopt, std::nullopt};
    grade.input_lut = "linear-to-srgb";
    const std::vector effects{effect(ek::Median{1})};
    const auto out = compile_video_filter_stack_with_grade(grade, effects, test::compiler::owner_text(),
                                                           EffectHostTiming{30, 1, 90}, MediaClipAnchor{0, 0},
                                                           ClipFilterContext{});
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->filters.size(), 3u);
    EXPECT_TRUE(out->filters[0].is<vf::Vignette>());
    EXPECT_TRUE(out->filters[1].is<vf::InputLut1d>());
    EXPECT_TRUE(out->filters[2].is<vf::Median>());
    EXPECT_EQ(out->grade_filter_count, 1u);
}

TEST(VideoFilterStack, AnEffectThatMakesNothingLeavesNoWindow) {
    auto tint = effect(ek::Tint{"#000000", "#FFFFFF", 0});
    tint.range = EffectTimeRange{Time{1, 1}, Time{2, 1}};
    const auto out = stack_of({tint});
    ASSERT_TRUE(out) << outcome(out);
    EXPECT_TRUE(out->filters.empty());
}

TEST(VideoFilterStack, EveryRenderedKindReachesItsCompiler) {
    // Each kind's default compiles; the stack keeps list order.
    std::vector<types::VideoEffect> effects;
    for (const auto name : types::kVideoEffectKindNames) {
        auto params = *types::default_params(name);
        if (name == "WarpStabilizer" || name == "Crop" || name == "BrightnessContrast" || name == "ColorBalance" ||
            name == "HueSaturation" || name == "LumetriColor" || name == "AutoReframe") {
            continue;
        }
        effects.push_back(effect(params, name));
    }
    const auto out = stack_of(effects);
    ASSERT_TRUE(out) << outcome(out);
    // Defaults that change nothing (Channel Mixer 100/0/0, neutral Levels)
    // make no filter; every other kind makes exactly one.
    EXPECT_EQ(out->filters.size(), effects.size() - 2);
    EXPECT_TRUE(out->filters.front().is<vf::FilmGrain>());
    EXPECT_TRUE(out->filters.back().is<vf::Mosaic>());
}

TEST(VideoFilterStack, WhetherAGradeReachesTheRender) {
    const auto with = [](auto set) {
        types::ColorOps grade;
        set(grade);
        return color_ops_reach_the_render(grade);
    };
    EXPECT_FALSE(color_ops_reach_the_render(types::ColorOps{}));
    EXPECT_FALSE(with([](types::ColorOps& g) { g.brightness = types::Static<double>{0}; }));
    EXPECT_FALSE(with([](types::ColorOps& g) { g.contrast = types::Static<double>{0}; }));
    EXPECT_TRUE(with([](types::ColorOps& g) { g.brightness = types::Static<double>{5}; }));
    EXPECT_TRUE(with([](types::ColorOps& g) { g.whites = types::Static<double>{10}; }));
    // A grade that does not compile counts as reaching the render.
    EXPECT_TRUE(with([](types::ColorOps& g) { g.input_lut = "/no/such/dir/grade.cube"; }));
    EXPECT_TRUE(with([](types::ColorOps& g) { g.whites = types::Static<double>{150}; }));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
