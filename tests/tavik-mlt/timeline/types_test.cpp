#include "tavik-mlt/timeline/types.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
namespace vf = video_filter;

TimelineSpec rich_timeline() {
    TimelineSpec spec = one_clip_timeline();
    ClipSpec& clip = spec.tracks[0].clips[0];
    clip.transform = identity_transform();
    clip.transform->mask_frames = {
        {0, {VideoMaskSpec{MaskPolygon{{{0, 0}, {1, 0}, {1, 1}}}, 1, 0.1, 0, 1, true}}}};
    clip.opacity_curve = curve({{0, 0.5, 1}, {10, 1, 0}});
    clip.audio_filters = {audio_filter::DeNoise{0.25}};
    clip.video_filters = {VideoFilterSpec(vf::Ranged{0, 10, VideoFilterSpec(vf::Mirror{90, {}})})};
    ClipSpec nested = media_clip(100, 20);
    nested.source = clip_source::Nested{one_clip_timeline()};
    spec.tracks[0].clips.push_back(nested);
    return spec;
}

TEST(RenderContract, CopiesAreDeepAndEqual) {
    const TimelineSpec original = rich_timeline();
    TimelineSpec copy = original;
    EXPECT_EQ(copy, original);

    // Changing the copy's nested timeline and inner filter leaves the
    // original alone.
    auto& nested = std::get<clip_source::Nested>(copy.tracks[0].clips[1].source.kind);
    nested.timeline->tracks[0].clips[0].duration = 7;
    auto& ranged = std::get<vf::Ranged>(copy.tracks[0].clips[0].video_filters[0].kind);
    std::get<vf::Mirror>(ranged.filter->kind).angle = 45;
    EXPECT_NE(copy, original);
    const auto& kept = std::get<clip_source::Nested>(original.tracks[0].clips[1].source.kind);
    EXPECT_EQ(kept.timeline->tracks[0].clips[0].duration, 100u);
    const auto& kept_ranged = std::get<vf::Ranged>(original.tracks[0].clips[0].video_filters[0].kind);
    EXPECT_EQ(std::get<vf::Mirror>(kept_ranged.filter->kind).angle.value, 90);
}

TEST(RenderContract, FloatsCompareNumerically) {
    TimelineSpec a = one_clip_timeline();
    TimelineSpec b = a;
    a.tracks[0].pan = 0.0;
    b.tracks[0].pan = -0.0;
    EXPECT_EQ(a, b);
    a.tracks[0].clips[0].opacity = std::nan("");
    EXPECT_NE(a, a);
    TrackSpec track = a.tracks[0];
    EXPECT_NE(track, track);
    const VideoFilterSpec filter = vf::GaussianBlur{std::nan(""), {}};
    EXPECT_NE(filter, filter);
}

TEST(RenderContract, PathsCompareByComponents) {
    const auto source = [](const char* path) -> ClipSource { return clip_source::MediaFile{path}; };
    EXPECT_EQ(source("a//b"), source("a/b"));
    EXPECT_EQ(source("/m/a.mov/"), source("/m/a.mov"));
    EXPECT_EQ(source("/m/./a.mov"), source("/m/a.mov"));
    EXPECT_NE(source("./a.mov"), source("a.mov"));
    EXPECT_NE(source("/m/../a.mov"), source("/a.mov"));
    EXPECT_NE(source("/m/a.mov"), ClipSource(clip_source::StillImage{"/m/a.mov"}));
    EXPECT_EQ(VideoFilterSpec(vf::InputLut3d{"/luts//x.cube"}),
              VideoFilterSpec(vf::InputLut3d{"/luts/x.cube"}));
}

TEST(RenderContract, RecordsCompareTheirOwnKindAndFields) {
    // Absent against present curve, even when the curve only restates the
    // static value.
    EXPECT_NE(VideoFilterSpec(vf::Sharpen{1, {}}), VideoFilterSpec(vf::Sharpen{1, curve({{0, 1, 1}})}));
    vf::Primaries neutral;
    vf::Primaries uniform;
    uniform.gamma = primaries_gamma::Uniform{1.0};
    EXPECT_NE(VideoFilterSpec(neutral), VideoFilterSpec(uniform));
    EXPECT_EQ(AudioFilterSpec(audio_filter::DeNoise{0.5}), AudioFilterSpec(audio_filter::DeNoise{0.5}));
    EXPECT_NE(AudioFilterSpec(audio_filter::DeNoise{0.5}), AudioFilterSpec(audio_filter::Limiter{0.5, 1}));

    LevelsChannelOverride channel;
    EXPECT_TRUE(channel.is_empty());
    channel.gamma = 1.2;
    EXPECT_FALSE(channel.is_empty());

    const auto shared = std::make_shared<const std::vector<std::byte>>(4, std::byte{1});
    const WarpStabilizerTable a{0, 10, shared};
    const WarpStabilizerTable b{0, 10, std::make_shared<const std::vector<std::byte>>(4, std::byte{1})};
    const WarpStabilizerTable c{0, 10, std::make_shared<const std::vector<std::byte>>(4, std::byte{2})};
    EXPECT_EQ(a, a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, (WarpStabilizerTable{0, 11, shared}));
}

TEST(RenderContract, SubtitleCuesConvertWithinTheMltRange) {
    const char* text = "hello";
    const auto converted = native_subtitle_cue({"hello", 0, 2147483647U}, text);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->start, 0);
    EXPECT_EQ(converted->end, 2147483647);
    EXPECT_EQ(converted->text, text);
    EXPECT_EQ(native_subtitle_cue({"x", 2147483648U, 2147483648U}, "x").error().message(),
              "invalid timeline: embedded subtitle start exceeds the MLT ABI");
    EXPECT_EQ(native_subtitle_cue({"x", 0, 2147483648U}, "x").error().message(),
              "invalid timeline: embedded subtitle end exceeds the MLT ABI");
}

TEST(SequenceProfile, ValidatesFieldsInOrderAndWritesMltText) {
    SequenceProfile p = hd_profile();
    EXPECT_TRUE(p.validate());
    p.frame_rate_den = 0;
    p.display_aspect_den = 0;
    EXPECT_EQ(p.validate().error().message(), "invalid timeline: profile frame_rate_den must be positive");
    p = hd_profile();
    p.width = 3000000000U;
    EXPECT_EQ(p.validate().error().message(), "invalid timeline: profile value exceeds the MLT ABI range");

    p = hd_profile();
    p.frame_rate_num = 30000;
    p.frame_rate_den = 1001;
    p.progressive = false;
    EXPECT_EQ(p.mlt_text(),
              "description=Tavik sequence\nframe_rate_num=30000\nframe_rate_den=1001\n"
              "width=1920\nheight=1080\nprogressive=0\nsample_aspect_num=1\n"
              "sample_aspect_den=1\ndisplay_aspect_num=16\ndisplay_aspect_den=9\n"
              "colorspace=709\n");
    EXPECT_EQ(to_string(DisplayColorSpace::Aces2065_1), "Aces2065_1");
    EXPECT_EQ(to_string(DisplayColorSpace::LinearRec709), "LinearRec709");
}

}  // namespace
}  // namespace tavik::mlt::timeline
