// Editor clips as flat segments, transitions and text entries.

#include "mlt_engine/flat_compiler/compiler_convert.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "bridge/compiler_convert_source.hpp"
#include "mlt_engine/flat_compiler/compiler_convert_text.hpp"

namespace tavik::state::compiler_convert {
namespace {

namespace ast = taviklang::ast;
using types::Time;

types::MediaItem media(std::string path, std::uint32_t w, std::uint32_t h, double duration, double fps = 25,
                       bool audio = false) {
    types::MediaItem m;
    m.file_path = std::move(path);
    m.file_name = "clip";
    m.media_info.width = w;
    m.media_info.height = h;
    m.media_info.duration = duration;
    m.media_info.fps = fps;
    m.media_info.has_audio = audio;
    return m;
}

types::clip::Clip clip(Time in, Time out, Time src_in, Time src_out, double speed = 1) {
    types::clip::Clip c;
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = src_in;
    c.source_out = src_out;
    c.speed = types::Static<double>{speed};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

TEST(SourceBounds, ClampedToTheMediaLength) {
    const auto five_seconds = media("/m/a.mp4", 1920, 1080, 5);
    auto b = compiler_convert_source::clamped_media_source_bounds(clip({0, 1}, {3, 1}, {0, 1}, {8, 1}, 2), five_seconds);
    EXPECT_EQ(b.source_out, (Time{5, 1}));
    EXPECT_EQ(b.timeline_out, (Time{3, 2})) << "3 s of source cut at speed 2 is 1.5 s of timeline";

    auto keyed = clip({0, 1}, {3, 1}, {0, 1}, {8, 1});
    keyed.speed = types::Animated<double>{{{Time{0, 1}, 2.0, {}}}};
    EXPECT_EQ(compiler_convert_source::clamped_media_source_bounds(keyed, five_seconds).timeline_out, (Time{3, 1}));

    // A still counts as 5 s; a jpg of 4 s is no still.
    const auto still = media("/m/a.png", 640, 480, 0.04, 0);
    EXPECT_EQ(compiler_convert_source::clamped_media_source_bounds(clip({0, 1}, {9, 1}, {0, 1}, {9, 1}), still).source_out,
              (Time{5, 1}));
    EXPECT_FALSE(compiler_convert_source::is_still_image(media("/m/a.jpg", 1920, 1080, 4)));
    // Unknown length: the range stays as it is.
    const auto unknown = media("/m/a.mp4", 1920, 1080, 0);
    EXPECT_EQ(compiler_convert_source::clamped_media_source_bounds(clip({0, 1}, {3, 1}, {-1, 1}, {8, 1}), unknown).source_in,
              (Time{-1, 1}));
}

TEST(RenderSegment, KindFromTrackAndPicture) {
    const compiler_convert_audio::TrackAudioContext context;
    const auto c = clip({0, 1}, {1, 1}, {0, 1}, {1, 1});
    const struct {
        types::MediaItem media;
        bool audio_track;
        rt::SegmentKind kind;
    } cases[] = {
        {media("/m/a.mp4", 1920, 1080, 5), false, rt::SegmentKind::Video},
        {media("/m/a.mp4", 1920, 1080, 5), true, rt::SegmentKind::Audio},
        {media("/m/a.png", 1920, 1080, 0, 0), false, rt::SegmentKind::Image},
        {media("/m/a.wav", 0, 0, 5, 0, true), false, rt::SegmentKind::Audio},
        {media("/m/a.bin", 0, 0, 5, 0, false), false, rt::SegmentKind::Video},
    };
    for (const auto& k : cases) EXPECT_EQ(build_render_segment(c, k.media, k.audio_track, context).kind, k.kind);
}

TEST(RenderSegment, FieldsFromClipAndMedia) {
    auto m = media("/m/a\xff.mp4", 1920, 1080, 10, 25, true);
    m.media_info.channels = 2;
    m.media_info.sample_rate = 48000;
    m.color.source = types::ColorSpace{types::ColorPrimaries::Bt2020, types::ColorTransfer::Pq};
    auto c = clip({2, 1}, {4, 1}, {1, 1}, {3, 1});
    c.audio_source_in = Time{20, 1};  // beyond the media
    c.reverse = true;
    c.freeze_frame = 1.5;
    c.blend_mode = types::clip::BlendMode::LighterColor;
    const auto s = build_render_segment(c, m, false, {});
    EXPECT_EQ(s.path, "/m/a\xef\xbf\xbd.mp4");
    EXPECT_EQ(s.source_channels, 2u);
    EXPECT_EQ(s.source_sample_rate, 48000u);
    EXPECT_EQ(s.source_fps, 25.0);
    EXPECT_EQ(s.audio_source_in, ast::Time::from_rational(10, 1));
    EXPECT_EQ(s.audio_source_out, ast::Time::from_rational(3, 1));
    EXPECT_EQ(s.color.color_space, ast::ColorSpace::Rec2020);
    EXPECT_EQ(s.blend_mode, ast::BlendMode::Lighten);
    ASSERT_TRUE(s.freeze);
    EXPECT_EQ(s.freeze->hold.time, ast::Time::from_rational(2, 1));
    EXPECT_TRUE(s.reverse);
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.alternate_path);
}

TEST(RenderSegment, MattesAndAdjustments) {
    types::clip::ColorMatteClip matte;
    matte.timeline_in = {1, 1};
    matte.timeline_out = {2, 1};
    matte.color = "#00ff00";
    matte.opacity = types::Static<double>{0.5};
    const auto m = build_color_matte_segment(matte);
    EXPECT_EQ(m.kind, rt::SegmentKind::Image);
    EXPECT_EQ(m.matte_color, "#00ff00");
    EXPECT_EQ(m.source_out, m.timeline_out);
    EXPECT_FALSE(m.audio.mute);
    EXPECT_TRUE(m.path.empty());

    types::clip::AdjustmentLayerClip adjustment;
    adjustment.timeline_out = {3, 1};
    adjustment.opacity = types::Static<double>{1};
    adjustment.blend_mode = types::clip::BlendMode::Dissolve;
    const auto a = build_adjustment_segment(adjustment);
    EXPECT_EQ(a.kind, rt::SegmentKind::Video);
    EXPECT_TRUE(a.audio.mute);
    EXPECT_FALSE(a.blend_mode);
}

types::Transition transition(types::TransitionAlign align, Time duration) {
    types::Transition t;
    t.transition_type = types::TransitionType::PageTurn;
    t.alignment = align;
    t.duration = duration;
    return t;
}

TEST(Transitions, BoundsAtTheCut) {
    using A = types::TransitionAlign;
    EXPECT_EQ(transition_bounds_at_cut({10, 1}, transition(A::Center, {1, 1})), (TransitionBounds{{19, 2}, {21, 2}}));
    EXPECT_EQ(transition_bounds_at_cut({10, 1}, transition(A::Start, {1, 1})), (TransitionBounds{{10, 1}, {11, 1}}));
    EXPECT_EQ(transition_bounds_at_cut({10, 1}, transition(A::End, {1, 1})), (TransitionBounds{{9, 1}, {10, 1}}));
}

TEST(Transitions, NeighboursWithinAMicrosecond) {
    auto a = clip({0, 1}, {10, 1}, {0, 1}, {10, 1});
    a.transition_out = transition(types::TransitionAlign::Center, {1, 1});
    auto near = clip(Time{10 * 2000000 + 1, 2000000}, {20, 1}, {0, 1}, {10, 1});  // 0.5 µs later
    auto far = clip(Time{10 * 500000 + 1, 500000}, {20, 1}, {0, 1}, {10, 1});     // 2 µs later
    std::vector<rt::ResolvedTransition> out;
    collect_transitions({{&a, 0}, {&near, 1}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, ast::TransitionType::Wipe);
    EXPECT_EQ(out[0].start, ast::Time::from_rational(19, 2));
    EXPECT_EQ(out[0].to_segment, 1u);
    out.clear();
    collect_transitions({{&a, 0}, {&far, 1}}, out);
    EXPECT_TRUE(out.empty());

    // An incoming transition counts only when the previous clip has no outgoing one.
    auto b = clip({10, 1}, {20, 1}, {0, 1}, {10, 1});
    b.transition_in = transition(types::TransitionAlign::Start, {1, 2});
    out.clear();
    collect_transitions({{&a, 3}, {&b, 4}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].alignment, ast::TransitionAlign::Center);
    a.transition_out.reset();
    out.clear();
    collect_transitions({{&a, 3}, {&b, 4}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].alignment, ast::TransitionAlign::Start);
    EXPECT_EQ(out[0].from_segment, 3u);
}

TEST(TextPosition, AnchorBecomesTopLeft) {
    using types::clip::TextAlign;
    using types::DimensionValue;
    const auto at = [](std::string_view content, double size, std::uint32_t w, std::uint32_t h, TextAlign align,
                       types::Position p) {
        auto v = compiler_convert_text::convert_text_position_with_anchor(types::Static<types::Position>{p},
                                                                          {content, size, w, h, align});
        // The em widths are decimal fractions: compare to a micro-pixel.
        const auto r = [](double x) { return std::round(x * 1e6) / 1e6; };
        return std::pair{r(v.static_value()->x.value), r(v.static_value()->y.value)};
    };
    const types::Position centre{DimensionValue::px(0), DimensionValue::px(0)};
    EXPECT_EQ(at("abc", 100, 1920, 1080, TextAlign::Center, centre), (std::pair{877.5, 480.0}));
    EXPECT_EQ(at("abc", 100, 1920, 1080, TextAlign::Left, centre), (std::pair{960.0, 480.0}));
    EXPECT_EQ(at("abc", 100, 1920, 1080, TextAlign::Right, centre), (std::pair{795.0, 480.0}));
    const types::Position half{DimensionValue::percent(50), DimensionValue::percent(50)};
    EXPECT_EQ(at("\xe4\xb8\xad\xe6\x96\x87\n\xe4\xb8\xad\xe6\x96\x87", 50, 1000, 1000, TextAlign::Center, half),
              (std::pair{450.0, 440.0}));
    EXPECT_EQ(at("", 10, 100, 100, TextAlign::Left, centre), (std::pair{50.0, 44.0}));
    EXPECT_EQ(compiler_convert_text::character_width_em(U'\U0001F600'), 1.0);
    EXPECT_EQ(compiler_convert_text::character_width_em(U'\u00e9'), 0.55);
}

TEST(TextEntries, CaptionsAreUprightAndOpaque) {
    types::clip::CaptionClip caption;
    caption.content = "hi";
    caption.font_family = "Inter";
    caption.font_size = 40;
    caption.font_color = "#ffffffff";
    caption.position = types::Static<types::Position>{};
    caption.stroke = types::clip::TextStroke{"#000000", 2, types::clip::StrokePosition::Center};
    caption.background = types::clip::TextBackground{"#000000", 4, 0};
    const auto t = build_resolved_caption(caption, 1920, 1080);
    EXPECT_EQ(*t.opacity.static_value(), 1.0);
    EXPECT_EQ(*t.rotation.static_value(), 0.0);
    EXPECT_EQ(t.scale.static_value()->width, ast::DimensionValue::percent(100));
    ASSERT_TRUE(t.stroke);
    EXPECT_FALSE(t.stroke->position) << "a centred stroke names no position";
    ASSERT_TRUE(t.background);
    EXPECT_FALSE(t.background->radius) << "a zero radius is not carried";
    EXPECT_TRUE(t.timeline_in && t.timeline_out);
}

}  // namespace
}  // namespace tavik::state::compiler_convert
