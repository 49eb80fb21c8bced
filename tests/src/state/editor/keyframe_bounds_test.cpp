#include "state/editor/keyframe_bounds.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "timing_fixture.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::state::editor::testing {
namespace {

namespace edit = commands::edit;
using types::clip::ClipItem;

std::vector<types::Keyframe<double>> key_list(const types::AnimatableValue<double>& v) {
    return std::get<types::Animated<double>>(v).keyframes;
}

types::clip::Clip& media_at(types::Sequence& s, std::size_t i) {
    return *s.tracks[0].clips[i].get_if<types::clip::Clip>();
}

// One media clip 0..10 s with opacity keys at 0, 6 (ease-out) and 9 s (ease-in).
types::Sequence ten_second_clip(double fps = 25.0) {
    auto v = track(kV1);
    auto clip = media(1, kV1, T(0), T(10), T(0), T(10));
    auto opacity = keys({{T(0), 0.0}, {T(6), 0.5}, {T(9), 1.0}});
    opacity.keyframes[1].easing = types::easing::EaseOut{};
    opacity.keyframes[2].easing = types::easing::EaseIn{};
    clip.opacity = opacity;
    v.clips.emplace_back(clip);
    return sequence({v}, fps);
}

TEST(KeyframeBounds, ShortenedClipCollapsesAtTheNewEndAndUndoRestoresIt) {
    struct Case {
        const char* name;
        Time new_out;
        std::vector<Time> times;  // expected opacity key times afterwards
        bool recorded;            // RemoveClips + RestoreClips appended
    };
    const Case cases[] = {
        {"cut between keys", T(5), {T(0), T(5)}, true},
        {"cut exactly at the last key", T(9), {T(0), T(6), T(9)}, true},
        {"cut between the last two keys", T(8), {T(0), T(6), T(8)}, true},
        {"lengthened", T(12), {T(0), T(6), T(9)}, false},
        {"same length", T(10), {T(0), T(6), T(9)}, false},
        {"zero length", T(0), {T(0)}, true},
    };
    for (const auto& c : cases) {
        auto s = ten_second_clip();
        const ClipItem before = s.tracks[0].clips[0];
        media_at(s, 0).timeline_out = c.new_out;
        InverseList inverse;
        inverse.emplace_back(edit::TrimClipEnd{uid(1), T(10), T(10)});
        keyframe_bounds::finish(s, {before}, inverse);
        const auto list = key_list(media_at(s, 0).opacity);
        ASSERT_EQ(list.size(), c.times.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].time, c.times[i]) << c.name;
        // The collapsed key carries the old last key's value and easing.
        EXPECT_DOUBLE_EQ(list.back().value, 1.0) << c.name;
        EXPECT_TRUE(std::holds_alternative<types::easing::EaseIn>(list.back().easing)) << c.name;
        ASSERT_EQ(inverse.size(), c.recorded ? 3u : 1u) << c.name;
        if (c.recorded) {
            const auto* remove = std::get_if<edit::RemoveClips>(&inverse[1]);
            const auto* restore = std::get_if<edit::RestoreClips>(&inverse[2]);
            ASSERT_NE(remove, nullptr);
            ASSERT_NE(restore, nullptr);
            EXPECT_EQ(remove->clip_ids, std::vector<utils::Uuid>{uid(1)});
            EXPECT_FALSE(remove->ripple);
            EXPECT_EQ(restore->clips, std::vector<ClipItem>{before}) << c.name;
        }
    }
}

TEST(KeyframeBounds, BoundIsTheFrameSnappedLengthWhenShorter) {
    // At 29.97 fps: in at 0.6 frames (rounds to 1), out at 11.1 frames (11):
    // 10 whole frames against an exact length of 10.5 frames.
    const auto rate = utils::frame_rate::approximate_fps_to_rational(29.97);
    const std::int64_t m = rate.denominator;
    const std::uint32_t n10 = rate.numerator * 10;
    auto s = ten_second_clip(29.97);
    const ClipItem before = s.tracks[0].clips[0];
    auto& clip = media_at(s, 0);
    clip.timeline_in = T(6 * m, n10);
    clip.timeline_out = T(111 * m, n10);
    InverseList inverse;
    keyframe_bounds::finish(s, {before}, inverse);
    const auto list = key_list(clip.opacity);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back().time, T(10 * m, rate.numerator));
}

TEST(KeyframeBounds, RampClearedWithoutShorteningIsStillRestored) {
    auto s = ten_second_clip();
    auto& clip = media_at(s, 0);
    clip.source_speed_points = std::vector<types::Keyframe<double>>{{T(0), 1.0, {}}, {T(5), 2.0, {}}};
    const ClipItem before = s.tracks[0].clips[0];
    clip.source_speed_points.reset();
    const auto after_edit = s;
    InverseList inverse;
    keyframe_bounds::finish(s, {before}, inverse);
    EXPECT_EQ(s, after_edit);  // no keyframe changes
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_EQ(std::get<edit::RestoreClips>(inverse[1]).clips, std::vector<ClipItem>{before});
}

TEST(KeyframeBounds, AnExistingRestoreIsNotDoubled) {
    auto s = ten_second_clip();
    const ClipItem before = s.tracks[0].clips[0];
    media_at(s, 0).timeline_out = T(5);
    InverseList inverse;
    inverse.emplace_back(edit::RestoreClips{{before}});
    keyframe_bounds::finish(s, {before}, inverse);
    EXPECT_EQ(inverse.size(), 1u);
    EXPECT_EQ(key_list(media_at(s, 0).opacity).back().time, T(5));  // still repaired
}

TEST(KeyframeBounds, StartRippleTrimUndoBecomesAShift) {
    auto s = ten_second_clip();
    const ClipItem before = s.tracks[0].clips[0];
    media_at(s, 0).timeline_out = T(8);  // 2 s trimmed off the start, rippled back to 0
    InverseList inverse;
    inverse.emplace_back(edit::RippleTrimClipStart{uid(1), T(-2)});
    inverse.emplace_back(edit::RippleTrimClipStart{uid(7), T(-1)});  // another clip: kept
    keyframe_bounds::finish(s, {before}, inverse);
    ASSERT_EQ(inverse.size(), 4u);
    const auto* shift = std::get_if<edit::RippleShift>(&inverse[0]);
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->track_id, kV1);
    EXPECT_EQ(shift->at, T(8));
    EXPECT_EQ(shift->delta, T(2));
    EXPECT_TRUE(std::holds_alternative<edit::RippleTrimClipStart>(inverse[1]));
}

TEST(KeyframeBounds, EffectRangeKeepsItsLastFrame) {
    auto s = ten_second_clip();
    types::VideoEffect effect;
    effect.range = types::EffectTimeRange{T(2), T(8)};
    effect.animations["amount"] = keys({{T(0), 0.0}, {T(1), 1.0}});
    types::VideoEffect whole;
    whole.animations["amount"] = keys({{T(0), 0.0}, {T(4), 1.0}});
    media_at(s, 0).effects = {effect, whole};
    const ClipItem before = s.tracks[0].clips[0];
    media_at(s, 0).timeline_out = T(3, 2);
    InverseList inverse;
    keyframe_bounds::finish(s, {before}, inverse);
    const auto& fx = media_at(s, 0).effects;
    // 1.5 s is frame 37.5 -> 38 at 25 fps; the frame before starts at 37/25.
    EXPECT_EQ(fx[0].range->end, T(3, 2));
    EXPECT_EQ(fx[0].range->start, T(37, 25));
    const auto a = key_list(fx[0].animations.at("amount"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].time, T(1, 50));  // the window is one frame long
    const auto b = key_list(fx[1].animations.at("amount"));
    EXPECT_EQ(b[1].time, T(3, 2));
}

TEST(KeyframeBounds, TitleLayersAndMissingClips) {
    auto v = track(kV1);
    auto title = text(1, kV1, T(0), T(10));
    types::clip::ShapeLayer shape;
    shape.rotation = keys({{T(0), 0.0}, {T(8), 90.0}});
    title.layers.emplace_back(shape);
    title.rotation = keys({{T(2), 0.0}, {T(3), 5.0}});
    v.clips.emplace_back(title);
    auto s = sequence({v});
    const ClipItem before = s.tracks[0].clips[0];
    s.tracks[0].clips[0].set_timeline_out(T(4));
    ClipItem gone = before;
    gone.get_if<types::clip::TextClip>()->id = uid(55);
    InverseList inverse;
    keyframe_bounds::finish(s, {gone, before}, inverse);
    const auto* now = s.tracks[0].clips[0].get_if<types::clip::TextClip>();
    const auto shape_keys = key_list(std::get<types::clip::ShapeLayer>(now->layers[0]).rotation);
    ASSERT_EQ(shape_keys.size(), 2u);
    EXPECT_EQ(shape_keys[1].time, T(4));
    EXPECT_DOUBLE_EQ(shape_keys[1].value, 90.0);
    EXPECT_EQ(key_list(now->rotation).size(), 2u);  // all keys before the end: untouched
    ASSERT_EQ(inverse.size(), 2u);
    EXPECT_EQ(std::get<edit::RemoveClips>(inverse[0]).clip_ids, std::vector<utils::Uuid>{uid(1)});
}

}  // namespace
}  // namespace tavik::state::editor::testing
