#include "effect_filters/builtin_effect_filters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "src/mlt_engine/compiler/support/effect_fixture.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace ek = types::effect_kind;
namespace vf = mlt::timeline::video_filter;
using test::compiler::effect;
using test::compiler::label_of;
using test::compiler::linear_keys;
using test::compiler::outcome;
using test::compiler::stack_of;
using types::Time;

// The one filter an effect compiles to; fails the test when there is not
// exactly one.
mlt::timeline::VideoFilterSpec only_filter(const types::VideoEffect& e) {
    const auto out = stack_of({e});
    EXPECT_TRUE(out) << outcome(out);
    if (!out || out->filters.size() != 1) {
        ADD_FAILURE() << "expected one filter";
        return vf::Median{};
    }
    return out->filters.front();
}

std::size_t filter_count(const types::VideoEffect& e) {
    const auto out = stack_of({e});
    EXPECT_TRUE(out) << outcome(out);
    return out ? out->filters.size() : 0;
}

std::string refused(std::string_view feature, const types::VideoEffect& e) {
    return "MLT migration does not yet support " + std::string(feature) + " (" + label_of(e) + ")";
}

TEST(BuiltinEffectFilters, SliderUnitsBecomeEngineUnits) {
    const auto blur = only_filter(effect(ek::GaussianBlur{3}));
    EXPECT_EQ(blur.as<vf::GaussianBlur>()->sigma.value, 1.0);
    EXPECT_FALSE(blur.as<vf::GaussianBlur>()->sigma.curve);
    EXPECT_EQ(only_filter(effect(ek::CameraBlur{100})).as<vf::GaussianBlur>()->sigma.value, 16.666666666666668);
    EXPECT_EQ(only_filter(effect(ek::Sharpen{50})).as<vf::Sharpen>()->amount.value, 2.5);

    auto keyed = effect(ek::GaussianBlur{0});
    keyed.animations["radius"] = linear_keys({{Time{0, 1}, 0}, {Time{1, 1}, 30}});
    const auto animated = only_filter(keyed);
    const auto& curve = animated.as<vf::GaussianBlur>()->sigma.curve;
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->points.size(), 2u);
    EXPECT_EQ(curve->points[1].frame, 30u);
    EXPECT_EQ(curve->points[1].value, 10.0);
}

TEST(BuiltinEffectFilters, EffectsThatChangeNothingAddNoFilter) {
    EXPECT_EQ(filter_count(effect(ek::GaussianBlur{0})), 0u);
    EXPECT_EQ(filter_count(effect(ek::CameraBlur{0})), 0u);
    EXPECT_EQ(filter_count(effect(ek::Sharpen{0})), 0u);
    EXPECT_EQ(filter_count(effect(ek::Level{})), 0u);
    // Neutral in value but not identities of their filters: always made.
    EXPECT_EQ(filter_count(effect(ek::Mirror{0})), 1u);
    EXPECT_EQ(filter_count(effect(ek::Median{0})), 1u);
    EXPECT_EQ(only_filter(effect(ek::Median{0})).as<vf::Median>()->radius, 0u);
    ek::Level red;
    red.red_gamma = 1.0;  // an override present, even if neutral, makes the filter
    EXPECT_EQ(filter_count(effect(red)), 1u);
}

TEST(BuiltinEffectFilters, OutOfRangeValuesAreRefusedWithTheirMessages) {
    auto bad_channel = effect(ek::GaussianBlur{3});
    bad_channel.animations["radius"] = types::Static<double>{3};
    bad_channel.animations["amount"] = types::Static<double>{1};
    ek::Level red_black;
    red_black.red_input_black = 300;
    ek::Level bad_gamma;
    bad_gamma.gamma = 11;
    auto keyed_median = effect(ek::Median{2});
    keyed_median.animations["radius"] = types::Static<double>{3};

    struct Case {
        types::VideoEffect effect;
        std::string expected;  // with "{label}" for the effect's label
    };
    const auto e = [](types::VideoEffectParams p) { return effect(std::move(p)); };
    const Case cases[] = {
        {e(ek::GaussianBlur{3072}), "ok"},
        {e(ek::GaussianBlur{3073}),
         "Gaussian Blur radius is invalid ({label}): static value 1024.3333333333333 is outside allowed range 0..=1024"},
        {bad_channel, "MLT migration does not yet support Gaussian Blur animation channel ({label})"},
        {e(ek::Sharpen{-1}), "Sharpen amount is invalid ({label}): static value -0.05 is outside allowed range 0..=5"},
        {e(ek::Mirror{361}), "Mirror angle is invalid ({label}): static value 361 is outside allowed range 0..=360"},
        {e(ek::Wave{10, 0.05}),
         "Wave frequency is invalid ({label}): static value 0.05 is outside allowed range 0.1..=50"},
        {e(ek::FindEdges{1.5}), "invalid timeline: Find Edges blend must be within 0..=1 ({label})"},
        {e(ek::FindEdges{std::nan("")}), "invalid timeline: Find Edges blend must be within 0..=1 ({label})"},
        {e(ek::Posterize{256}), "ok"},
        {e(ek::Posterize{257}), "invalid timeline: Posterize levels must be within 2..=256 ({label})"},
        {e(ek::Posterize{1}), "invalid timeline: Posterize levels must be within 2..=256 ({label})"},
        {effect(red_black), "MLT migration does not yet support Levels channel override ({label})"},
        {effect(bad_gamma), "Levels parameter is invalid ({label}): static value 11 is outside allowed range 0.1..=10"},
        {e(ek::ColorPass{360, 100}), "ok"},
        {e(ek::ColorPass{10, 101}),
         "invalid timeline: Color Pass requires hue 0..=360 and tolerance 0..=100 ({label})"},
        {keyed_median, "MLT migration does not yet support Median animation channel ({label})"},
        {e(ek::PosterizeTime{0.5}), "invalid timeline: Posterize Time frame rate must be within 1..=240 ({label})"},
        {e(ek::BlockDissolve{16, 0, 0}),
         "Block Dissolve block dimension is invalid ({label}): static value 0 is outside allowed range 1..=32768"},
        {e(ek::BlockDissolve{16, 16, 101}),
         "Block Dissolve completion is invalid ({label}): static value 101 is outside allowed range 0..=100"},
        {e(ek::Timecode{4, 0}), "MLT migration does not yet support Timecode format ({label})"},
        {e(ek::Timecode{3, 8}), "ok"},
        {e(ek::Timecode{0, 9}), "MLT migration does not yet support Timecode position ({label})"},
        {e(ek::TrackMatteKey{1, 2, false}),
         "invalid timeline: Track Matte Key composite mode must be 0 or 1 ({label})"},
        {e(ek::Mosaic{0, 30, true}), "ok"},
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        if (const auto at = expected.find("{label}"); at != std::string::npos) {
            expected.replace(at, 7, label_of(c.effect));
        }
        EXPECT_EQ(outcome(stack_of({c.effect})), expected) << types::to_debug_string(c.effect.params);
    }
}

TEST(BuiltinEffectFilters, LevelsChecksItsOverridesBeforeItsChannels) {
    ek::Level p;
    p.blue_output_white = 256;
    auto e = effect(p);
    e.animations["hue"] = types::Static<double>{1};
    EXPECT_EQ(outcome(stack_of({e})), refused("Levels channel override", e));
    e.params = ek::Level{};
    EXPECT_EQ(outcome(stack_of({e})), refused("Levels animation channel", e));
}

TEST(BuiltinEffectFilters, TimecodeTakesTheClipRateAndTheWindowStart) {
    auto e = effect(ek::Timecode{2, 5});
    e.range = types::EffectTimeRange{Time{1, 1}, Time{2, 1}};
    const auto out = stack_of({e}, EffectHostTiming{30000, 1001, 300});
    ASSERT_TRUE(out) << outcome(out);
    ASSERT_EQ(out->filters.size(), 1u);
    const auto* ranged = out->filters[0].as<vf::Ranged>();
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(*ranged->filter->as<vf::Timecode>(), (vf::Timecode{2, 5, 30000, 1001, 30}));
}

TEST(BuiltinEffectFilters, TrackMatteKeyNeedsAMediaClipAnchor) {
    const auto e = effect(ek::TrackMatteKey{2, 1, true});
    const auto out = stack_of({e}, EffectHostTiming{30, 1, 90}, MediaClipAnchor{120, 48});
    ASSERT_TRUE(out) << outcome(out);
    const auto* matte = out->filters.at(0).as<vf::TrackMatteKey>();
    ASSERT_NE(matte, nullptr);
    EXPECT_EQ(matte->source, mlt::timeline::TrackMatteSource(mlt::timeline::track_matte_source::Track{2}));
    EXPECT_EQ(matte->timeline_offset, 120u);
    EXPECT_EQ(matte->clock_origin, 48u);
    EXPECT_EQ(matte->mode, 1);
    EXPECT_TRUE(matte->reverse);

    EXPECT_EQ(outcome(stack_of({e}, EffectHostTiming{30, 1, 90}, std::nullopt)),
              refused("Track Matte Key on a synthetic clip", e));
    auto keyed = e;
    keyed.animations["matte"] = types::Static<double>{1};
    EXPECT_EQ(outcome(stack_of({keyed}, EffectHostTiming{30, 1, 90}, std::nullopt)),
              refused("Track Matte Key animation channel", keyed));
}

TEST(BuiltinEffectFilters, BlockDissolveAndMosaicCarryTheirSteps) {
    auto dissolve = effect(ek::BlockDissolve{16, 8, 50});
    dissolve.animations["block_width"] = linear_keys({{Time{0, 1}, 10}, {Time{1, 3}, 12}});
    const auto bd = only_filter(dissolve);
    const auto* spec = bd.as<vf::BlockDissolve>();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->block_width.value, 10u);
    ASSERT_TRUE(spec->block_width.curve);
    EXPECT_EQ(spec->block_width.curve->points.size(), 3u);
    EXPECT_EQ(spec->block_height.value, 8u);
    EXPECT_FALSE(spec->block_height.curve);
    EXPECT_EQ(spec->completion.value, 50);

    const auto m = only_filter(effect(ek::Mosaic{2500, 0, false}));
    EXPECT_EQ(*m.as<vf::Mosaic>(), (vf::Mosaic{1920, std::nullopt, 1, std::nullopt, false}));
}

TEST(BuiltinEffectFilters, TheStabiliserNeedsAMediaSource) {
    const auto e = effect(ek::WarpStabilizer{50, 0});
    EXPECT_EQ(outcome(stack_of({e})), refused("WarpStabilizer on a non-media source", e));
    auto keyed = e;
    keyed.animations["smoothness"] = types::Static<double>{20};
    EXPECT_EQ(outcome(stack_of({keyed})), refused("WarpStabilizer animation channel", keyed));
}

// A 1920x1080 clip of 90 frames, shown at the sequence's size.
struct StabilisedClip {
    types::MediaItem media;
    ClipFilterContext context;

    StabilisedClip() {
        media.id = test::compiler::fixed_id("media");
        media.file_path = "/media/shaky.mov";
        ClipMediaBlock block;
        block.sequence_id = test::compiler::fixed_id("sequence");
        block.media = &media;
        block.clip_frames = 90;
        block.source_display_width = block.sequence_display_width = 1920;
        block.source_display_height = block.sequence_display_height = 1080;
        block.fps_num = 30;
        context.clip_id = test::compiler::fixed_id("clip");
        context.media = block;
    }
};

TEST(BuiltinEffectFilters, TheStabiliserWaitsForItsAnalysisThenSharesTheTable) {
    const StabilisedClip clip;
    auto e = effect(ek::WarpStabilizer{40, 2});
    e.range = types::EffectTimeRange{Time{1, 1}, Time{2, 1}};

    // No registry: pending, with the request the caller analyses.
    const auto pending = stack_of({e}, EffectHostTiming{30, 1, 90}, MediaClipAnchor{0, 0}, clip.context);
    ASSERT_FALSE(pending);
    const auto* wait = pending.error().as<compile_error_kind::WarpStabilizerAnalysisPending>();
    ASSERT_NE(wait, nullptr) << pending.error().message();
    EXPECT_EQ(wait->clip_id, clip.context.clip_id);
    EXPECT_EQ(wait->effect_id, e.id);
    EXPECT_EQ(wait->request.effect_start, 30u);
    EXPECT_EQ(wait->request.effect_duration, 30u);
    EXPECT_EQ(wait->request.method, 2u);
    EXPECT_EQ(pending.error().message(), "Dozu Zivedideru analysis is pending for effect " + e.id.to_string() +
                                             " on clip " + clip.context.clip_id.to_string());

    // A registry without that analysis: still pending.
    warp_stabilizer::WarpStabilizerAnalysisRegistry registry;
    auto with_registry = clip.context;
    with_registry.warp_registry = &registry;
    EXPECT_FALSE(stack_of({e}, EffectHostTiming{30, 1, 90}, MediaClipAnchor{0, 0}, with_registry));

    // Once ready, the filter holds the stored block itself, not a copy.
    const auto bytes = std::make_shared<const std::vector<std::byte>>(16, std::byte{7});
    registry.insert_ready(wait->request, mlt::timeline::WarpStabilizerTable{0, 30, bytes});
    const auto ready = stack_of({e}, EffectHostTiming{30, 1, 90}, MediaClipAnchor{0, 0}, with_registry);
    ASSERT_TRUE(ready) << outcome(ready);
    const auto* ranged = ready->filters.at(0).as<vf::Ranged>();
    ASSERT_NE(ranged, nullptr);
    EXPECT_EQ(ranged->filter->as<vf::WarpStabilizer>()->table.bytes, bytes);

    // Another smoothness is another analysis.
    e.params = ek::WarpStabilizer{41, 2};
    EXPECT_FALSE(stack_of({e}, EffectHostTiming{30, 1, 90}, MediaClipAnchor{0, 0}, with_registry));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
