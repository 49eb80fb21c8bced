#include "mlt_engine/compiler/special_clips.hpp"

#include <gtest/gtest.h>

#include "compile_fixtures.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace fixtures;
using mlt::timeline::TrackKind;
using mlt::timeline::clip_source::Nested;

CompileResult<mlt::timeline::TimelineSpec> compile_project(const std::vector<types::Sequence>& sequences,
                                                           MltCompileOptions options = {}) {
    const TimelineCompileInput input{sequences.front(), sequences, {}, nullptr, options};
    return build_timeline_spec_with_registry(input);
}

types::Sequence parent_with(std::vector<types::clip::ClipItem> clips, types::TrackType type = types::TrackType::Video) {
    auto s = sequence(1);
    auto t = track(type, 101);
    t.clips = std::move(clips);
    s.tracks.push_back(std::move(t));
    return s;
}

TEST(CompileNestedClip, CompilesTheChildAtTheParentsSizeAndRate) {
    auto child = matte_sequence(2, 6);
    child.fps = 25.0;
    child.width = 640;
    child.height = 480;
    const auto parent = parent_with({nested(10, child.id, {0, 1}, {2, 1}), nested(11, child.id, {2, 1}, {4, 1})});
    const auto spec = compile_project({parent, child});
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    ASSERT_EQ(spec->tracks[0].clips.size(), 2u);  // side by side is no cycle
    const auto& clip = spec->tracks[0].clips[1];
    EXPECT_EQ(clip.timeline_start, 60u);
    EXPECT_EQ(clip.duration, 60u);
    EXPECT_EQ(clip.source_in, 0u);
    const auto& inner = *clip.source.as<Nested>()->timeline;
    EXPECT_EQ(inner.profile.frame_rate_num, 30u);
    EXPECT_EQ(inner.profile.width, 1920u);
    EXPECT_EQ(inner.explicit_duration, 180u);
    EXPECT_FALSE(clip.transform.has_value());
}

TEST(CompileNestedClip, CyclesMissingSequencesAndShortSequences) {
    auto a = sequence(1);
    auto b = sequence(2);
    auto ta = track(types::TrackType::Video, 101);
    ta.clips.push_back(nested(10, b.id, {0, 1}, {1, 1}));
    a.tracks.push_back(ta);
    auto tb = track(types::TrackType::Video, 102);
    tb.clips.push_back(nested(11, a.id, {0, 1}, {1, 1}));
    b.tracks.push_back(tb);
    EXPECT_EQ(compile_project({a, b}).error().message(),
              "nested sequence cycle detected while compiling sequence " + a.id.to_string());

    const auto self = parent_with({nested(12, id(1), {0, 1}, {1, 1})});
    EXPECT_TRUE(compile_project({self}).error().is<compile_error_kind::NestedSequenceCycle>());

    const auto missing = parent_with({nested(13, id(77), {0, 1}, {1, 1})});
    EXPECT_EQ(compile_project({missing}).error().message(),
              "nested clip " + id(13).to_string() + " references missing sequence " + id(77).to_string());

    const auto child = matte_sequence(2, 6);
    const auto longer = parent_with({nested(14, child.id, {0, 1}, {10, 1})});
    EXPECT_EQ(compile_project({longer, child}).error().message(),
              "MLT migration does not yet support nested clip range longer than referenced sequence (" +
                  id(14).to_string() + ")");

    const auto zero = parent_with({nested(15, child.id, {0, 1}, {1, 100}), matte(16, {1, 1}, {2, 1})});
    EXPECT_EQ(compile_project({zero, child}).error().message(),
              "MLT migration does not yet support zero-duration special clip (nested " + id(15).to_string() + ")");
}

TEST(CompileNestedClip, OnAnAudioTrackOnlyTheSoundIsKept) {
    const auto child = matte_sequence(2, 6);
    auto clip = nested(10, child.id, {0, 1}, {2, 1});
    clip.opacity = types::Static<double>{0.5};
    const auto parent = parent_with({clip}, types::TrackType::Audio);
    const auto spec = compile_project({parent, child});
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    const auto& c = spec->tracks[0].clips[0];
    EXPECT_TRUE(c.source.is<Nested>());
    EXPECT_EQ(c.opacity, 1.0);
    EXPECT_EQ(c.playback_rate, 1.0);
    EXPECT_EQ(c.audio_gain, 1.0);
    EXPECT_FALSE(c.transform.has_value());
    EXPECT_TRUE(c.video_filters.empty());
}

TEST(CompileNestedClip, DeepNestingStopsAtSixtyFourLevels) {
    // Sequence k nests sequence k+1; the last holds a matte.
    auto chain = [](int levels) {
        std::vector<types::Sequence> seqs;
        for (int k = 0; k <= levels; ++k) {
            auto s = sequence(k + 1);
            auto t = track(types::TrackType::Video, 200 + k);
            if (k < levels) {
                t.clips.push_back(nested(300 + k, id(k + 2), {0, 1}, {1, 1}));
            } else {
                t.clips.push_back(matte(400, {0, 1}, {1, 1}));
            }
            s.tracks.push_back(t);
            seqs.push_back(s);
        }
        return seqs;
    };
    EXPECT_TRUE(compile_project(chain(64)).has_value());
    const auto deep = compile_project(chain(65));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "MLT migration does not yet support nested sequence depth (" +
                                          id(300 + 64).to_string() + ")");
}

TEST(CompileAdjustmentClip, OpacityAlwaysTransformOnlyForABlendMode) {
    RenderContext render;
    render.frame_rate_num = 30;
    render.frame_rate_den = 1;
    render.sequence_width = render.profile_width = 1920;
    render.sequence_height = render.profile_height = 1080;
    auto clip = adjustment(20, {1, 1}, {3, 1});
    clip.opacity = types::Static<double>{0.75};
    const auto plain = compile_adjustment_clip(clip, render, false);
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_TRUE(plain->source.is<mlt::timeline::clip_source::Adjustment>());
    EXPECT_EQ(plain->timeline_start, 30u);
    EXPECT_EQ(plain->duration, 60u);
    EXPECT_EQ(plain->opacity, 0.75);
    EXPECT_FALSE(plain->transform.has_value());
    EXPECT_TRUE(plain->video_filters.empty());

    clip.blend_mode = types::clip::BlendMode::Multiply;
    const auto blended = compile_adjustment_clip(clip, render, false);
    ASSERT_TRUE(blended.has_value());
    ASSERT_TRUE(blended->transform.has_value());
    EXPECT_NE(blended->transform->blend_mode, 0u);

    clip.opacity = types::Static<double>{1.5};
    EXPECT_EQ(compile_adjustment_clip(clip, render, false).error().as<compile_error_kind::InvalidParameter>()->feature,
              "adjustment opacity");
}

TEST(ClipRange, RoundsAndNamesItsFields) {
    EXPECT_EQ(*clip_range({1, 2}, {1, 1}, "nested", id(1), 25, 1), (ClipRange{13, 12}));
    const auto negative = clip_range({-1, 1}, {1, 1}, "adjustment", id(1), 25, 1);
    EXPECT_EQ(negative.error().message(),
              "special clip timeline in is outside Tavik's frame range: Time { num: -1, den: 1 }");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
