// The sound of flat segments: clip, track and master gains folded together,
// pan, mute and solo, effects, and explicit crossfades.

#include "mlt_engine/flat_compiler/compiler_convert_audio.hpp"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

namespace tavik::state::compiler_convert_audio {
namespace {

namespace ast = taviklang::ast;

types::AnimatableValue<double> keys(std::vector<std::pair<std::int64_t, double>> points) {
    types::Animated<double> a;
    for (auto [t, v] : points) a.keyframes.push_back({types::Time{t, 1}, v, {}});
    return a;
}

const types::Time kAtZero{0, 1};

std::vector<std::pair<double, double>> points(const ast::AnimatableValue<double>& v) {
    std::vector<std::pair<double, double>> out;
    for (const auto& k : v.track()->keyframes) out.emplace_back(k.time.time.to_seconds(), k.value);
    return out;
}

TEST(TrackAudio, GainsMultiply) {
    rt::ResolvedAudioOps clip;
    clip.volume = ast::AnimatableValue<double>::fixed(0.5);
    TrackAudioContext track;
    track.volume = types::Static<double>{1.5};
    track.master_volume = 0.8;
    EXPECT_DOUBLE_EQ(*bake_track_audio(clip, track, kAtZero).volume->static_value(), 0.6);

    // Automation off: only the track's first keyframe counts.
    track.volume = keys({{0, 0.2}, {1, 1.0}});
    track.master_volume = 1;
    EXPECT_DOUBLE_EQ(*bake_track_audio(clip, track, kAtZero).volume->static_value(), 0.1);

    track.automation_mode = types::AutomationMode::Read;
    EXPECT_EQ(points(*bake_track_audio(clip, track, kAtZero).volume), (std::vector<std::pair<double, double>>{{0, 0.1}, {1, 0.5}}));

    rt::ResolvedAudioOps absent;  // no clip gain counts as 1
    track.automation_mode = types::AutomationMode::Off;
    track.volume = types::Static<double>{0.25};
    EXPECT_DOUBLE_EQ(*bake_track_audio(absent, track, kAtZero).volume->static_value(), 0.25);
}

TEST(TrackAudio, BothKeyframedMerge) {
    rt::ResolvedAudioOps clip;
    clip.volume = ast::AnimatableValue<double>::animated(
        {{{ast::Duration::from_rational(0, 1), 1.0, {}, {}, {}}, {ast::Duration::from_rational(2, 1), 0.0, {}, {}, {}}}});
    TrackAudioContext track;
    track.automation_mode = types::AutomationMode::Touch;
    track.volume = keys({{1, 0.5}, {3, 1.0}});
    // Every key of either curve stays, and the pieces between follow the
    // product of the two ramps: clip 1 - t/2 times track 0.5 + (t - 1)/4 on
    // [1, 2], which is no straight line.
    const auto baked = points(*bake_track_audio(clip, track, kAtZero).volume);
    for (const std::pair<double, double>& key : {std::pair{0.0, 0.5}, {1.0, 0.25}, {2.0, 0.0}, {3.0, 0.0}}) {
        EXPECT_NE(std::ranges::find(baked, key), baked.end()) << key.first;
    }
    const auto straight = [&](double t) {
        const auto after = std::ranges::find_if(baked, [&](const auto& p) { return p.first >= t; });
        if (after == baked.begin()) return after->second;
        const auto before = std::prev(after);
        return before->second + (after->second - before->second) * (t - before->first) / (after->first - before->first);
    };
    for (double t = 1.0; t <= 2.0; t += 0.01) {
        EXPECT_NEAR(straight(t), (1 - t / 2) * (0.5 + (t - 1) / 4), 2e-4) << t;
    }
}

// A track's curves count from the sequence's start and a clip's from its
// own first frame: a clip at 4 s under a track fading 1 -> 0 over 2..6 s
// starts at half level and ends silent two seconds in.
TEST(TrackAudio, TrackCurvesMoveOntoTheClipsClock) {
    rt::ResolvedAudioOps clip;
    clip.volume = ast::AnimatableValue<double>::fixed(1.0);
    TrackAudioContext track;
    track.automation_mode = types::AutomationMode::Read;
    track.volume = keys({{2, 1.0}, {6, 0.0}});
    track.pan = keys({{0, -1.0}, {8, 1.0}});
    const auto baked = bake_track_audio(clip, track, types::Time{4, 1});
    EXPECT_EQ(points(*baked.volume), (std::vector<std::pair<double, double>>{{0, 0.5}, {2, 0.0}}));
    EXPECT_EQ(points(*baked.pan), (std::vector<std::pair<double, double>>{{0, 0.0}, {4, 1.0}}));

    // A nested track's volume multiplies in, on the same clock.
    track.nested_volumes = {keys({{4, 0.5}, {8, 0.5}})};
    EXPECT_EQ(points(*bake_track_audio(clip, track, types::Time{4, 1}).volume),
              (std::vector<std::pair<double, double>>{{0, 0.25}, {2, 0.0}, {4, 0.0}}));
}

TEST(TrackAudio, PanMuteAndSolo) {
    rt::ResolvedAudioOps clip;
    TrackAudioContext track;
    EXPECT_FALSE(bake_track_audio(clip, track, kAtZero).pan) << "a centred pan leaves it absent";
    track.pan = types::Static<double>{-0.3};
    EXPECT_DOUBLE_EQ(*bake_track_audio(clip, track, kAtZero).pan->static_value(), -0.3);
    EXPECT_FALSE(bake_track_audio(clip, track, kAtZero).mute);
    track.muted_by_solo = true;
    EXPECT_TRUE(bake_track_audio(clip, track, kAtZero).mute);
    track.muted_by_solo = false;
    clip.mute = true;
    EXPECT_TRUE(bake_track_audio(clip, track, kAtZero).mute);
}

TEST(ClipAudio, EnabledEffectsLaterWins) {
    types::clip::Clip clip;
    clip.audio_volume = types::Static<double>{1.0};
    auto compressor = [](double threshold) {
        types::AudioEffect e = *types::AudioEffect::new_default("Compressor");
        e.params.values[0] = threshold;
        return e;
    };
    auto eq = *types::AudioEffect::new_default("Eq3Band");
    eq.enabled = false;
    clip.audio_effects = {compressor(-10), eq, compressor(-20)};
    const auto ops = convert_clip_audio_ops(clip);
    ASSERT_TRUE(ops.compressor);
    EXPECT_EQ(ops.compressor->threshold, -20);
    EXPECT_FALSE(ops.eq);
    EXPECT_DOUBLE_EQ(*ops.volume->static_value(), 1.0) << "the clip's gain is always carried";
}

TEST(ClipAudio, ExplicitCrossfades) {
    types::clip::Clip a, b, c;
    a.audio_crossfade_out = types::AudioCrossfade{{1, 2}, types::CrossfadeCurve::EqualGain};
    c.audio_crossfade_in = types::AudioCrossfade{{1, 4}, types::CrossfadeCurve::ExponentialFade};
    a.audio_crossfade_in = types::AudioCrossfade{{1, 8}, types::CrossfadeCurve::EqualPower};
    std::vector<rt::RenderSegment> segments(3);
    apply_explicit_audio_crossfades({{&a, 0}, {&b, 1}, {&c, 2}, {&c, 9}}, segments);
    ASSERT_TRUE(segments[0].crossfade_in);
    EXPECT_EQ(segments[0].crossfade_in->curve, ast::CrossfadeCurve::EqualPower);
    ASSERT_TRUE(segments[1].crossfade_in);
    EXPECT_EQ(segments[1].crossfade_in->duration.time, ast::Time::from_rational(1, 2));
    EXPECT_EQ(segments[1].crossfade_in->curve, ast::CrossfadeCurve::Linear);
    ASSERT_TRUE(segments[2].crossfade_in);
    EXPECT_EQ(segments[2].crossfade_in->curve, ast::CrossfadeCurve::Exponential);
}

}  // namespace
}  // namespace tavik::state::compiler_convert_audio
