#include "mlt_engine/compiler/track_compiler.hpp"

#include <gtest/gtest.h>

#include "compile_fixtures.hpp"
#include "html_engine/caption_page.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace fixtures;
using mlt::timeline::AutomationPoint;
using mlt::timeline::TrackKind;

class TrackCompiler : public ::testing::Test {
protected:
    TrackCompiler() {
        render.frame_rate_num = 30;
        render.frame_rate_den = 1;
        render.sample_rate = 48000;
        render.duration_frames = 300;
        render.sequence_width = render.profile_width = render.display_width = 1920;
        render.sequence_height = render.profile_height = render.display_height = 1080;
        profile.width = 1920;
        profile.height = 1080;
        profile.frame_rate_num = 30;
        profile.frame_rate_den = 1;
    }

    CompileResult<std::vector<mlt::timeline::TrackSpec>> run(const types::Track& track, bool solo = false) {
        const TrackCompileContext context{sequences, {}, nullptr, track, media, profile, render, MltCompileOptions{}, solo};
        return compile_track(context, VisitingSet(id(1)));
    }

    RenderContext render;
    mlt::timeline::SequenceProfile profile;
    MediaMap media;
    std::vector<types::Sequence> sequences{matte_sequence(2, 10)};
};

TEST_F(TrackCompiler, MutedAndSoloedOutAudioTracksYieldNothing) {
    auto audio = track(types::TrackType::Audio);
    audio.clips.push_back(matte(5, {0, 1}, {1, 1}));  // would fail if compiled
    audio.is_muted = true;
    EXPECT_TRUE(run(audio)->empty());
    audio.is_muted = false;
    EXPECT_TRUE(run(audio, /*solo=*/true)->empty());
    audio.is_solo = true;
    EXPECT_EQ(run(audio, true).error().message(),
              "MLT migration does not yet support color matte on an audio track (" + id(5).to_string() + ")");
}

TEST_F(TrackCompiler, AudioGainAndPanFollowTheAutomationMode) {
    auto audio = track(types::TrackType::Audio);
    audio.volume = types::Animated<double>{{{{0, 1}, 0.5, {}}, {{1, 1}, 2.0, {}}}};
    audio.pan = types::Animated<double>{};  // no keyframes
    audio.clips.push_back(nested(6, id(2), {0, 1}, {1, 1}));

    // Off: fixed values only, the first keyframe's or the neutral one.
    audio.automation_mode = types::AutomationMode::Off;
    const auto fixed = run(audio);
    ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
    ASSERT_EQ(fixed->size(), 1u);
    EXPECT_EQ((*fixed)[0].kind, TrackKind::AudioOnly);
    EXPECT_EQ((*fixed)[0].gain, 0.5);
    EXPECT_FALSE((*fixed)[0].gain_curve.has_value());
    EXPECT_EQ((*fixed)[0].pan, 0.0);

    // Any other mode uses the whole value, over timeline frames.
    audio.automation_mode = types::AutomationMode::Touch;
    audio.pan = types::Static<double>{-0.25};
    const auto automated = run(audio);
    ASSERT_TRUE(automated.has_value()) << automated.error().message();
    EXPECT_EQ((*automated)[0].gain_curve->points, (std::vector<AutomationPoint>{{0, 0.5, 1}, {30, 2.0, 1}}));
    EXPECT_EQ((*automated)[0].pan, -0.25);

    audio.pan = types::Animated<double>{};
    EXPECT_EQ(run(audio).error().message(), "audio track pan is invalid (Track 100): animation has no keyframes");
    audio.automation_mode = types::AutomationMode::Off;
    audio.pan = types::Static<double>{1.5};
    EXPECT_EQ(run(audio).error().message(),
              "audio track pan is invalid (Track 100): static value 1.5 is outside allowed range -1..=1");
}

TEST_F(TrackCompiler, ColorMattesAreCompiledHere) {
    auto video = track(types::TrackType::Video);
    auto m = matte(7, {1, 1}, {3, 1}, "#00ff00");
    m.opacity = types::Animated<double>{{{{0, 1}, 0.0, {}}, {{1, 1}, 1.0, {}}}};
    video.clips.push_back(m);
    const auto specs = run(video);
    ASSERT_TRUE(specs.has_value()) << specs.error().message();
    ASSERT_EQ(specs->size(), 1u);
    const auto& t = (*specs)[0];
    EXPECT_EQ(t.kind, TrackKind::VideoOnly);
    EXPECT_EQ(t.gain, 1.0);
    ASSERT_EQ(t.clips.size(), 1u);
    const auto& c = t.clips[0];
    EXPECT_EQ(c.source.as<mlt::timeline::clip_source::Color>()->color, "#00ff00");
    EXPECT_EQ(c.timeline_start, 30u);
    EXPECT_EQ(c.duration, 60u);
    EXPECT_EQ(c.opacity, 0.0);
    EXPECT_EQ(c.opacity_curve->points, (std::vector<AutomationPoint>{{0, 0.0, 1}, {30, 1.0, 1}}));
    EXPECT_FALSE(c.transform.has_value());
}

TEST_F(TrackCompiler, ColorMatteRangeAndCropErrors) {
    struct Case {
        types::clip::ColorMatteClip clip;
        std::string message;
    };
    auto cropped = matte(8, {0, 1}, {1, 1});
    cropped.spatial.crop = types::Static<types::CropRect>{{types::DimensionValue::percent(10),
                                                           types::DimensionValue::percent(0),
                                                           types::DimensionValue::percent(90),
                                                           types::DimensionValue::percent(100)}};
    auto full = matte(9, {0, 1}, {1, 1});
    full.spatial.crop = types::Static<types::CropRect>{{types::DimensionValue::percent(0),
                                                        types::DimensionValue::percent(0),
                                                        types::DimensionValue::percent(100),
                                                        types::DimensionValue::percent(100)}};
    const Case cases[] = {
        {matte(10, {2, 1}, {1, 1}), "matte timeline range is outside Tavik's frame range: Time { num: -1, den: 1 }"},
        {matte(11, {1, 1}, {1, 1}), "matte duration is outside Tavik's frame range: Time { num: 0, den: 1 }"},
        {matte(12, {-1, 1}, {1, 1}), "matte timeline in is outside Tavik's frame range: Time { num: -1, den: 1 }"},
        {cropped, "MLT migration does not yet support color matte crop (" + id(8).to_string() + ")"},
    };
    for (const auto& c : cases) {
        auto video = track(types::TrackType::Video);
        video.clips.push_back(c.clip);
        EXPECT_EQ(run(video).error().message(), c.message);
    }
    auto video = track(types::TrackType::Video);
    video.clips.push_back(full);
    EXPECT_TRUE(run(video).has_value());
}

TEST_F(TrackCompiler, AdjustmentLayersOnlyOnPictureTracks) {
    auto audio = track(types::TrackType::Audio);
    audio.clips.push_back(adjustment(13, {0, 1}, {1, 1}));
    EXPECT_EQ(run(audio).error().message(),
              "MLT migration does not yet support adjustment layer on a non-video track (" + id(13).to_string() + ")");
    auto captions = track(types::TrackType::Caption);
    captions.clips.push_back(adjustment(14, {0, 1}, {1, 1}));
    const auto specs = run(captions);
    ASSERT_TRUE(specs.has_value()) << specs.error().message();
    EXPECT_EQ((*specs)[0].kind, TrackKind::VideoOnly);
}

// Shows nothing and paints nothing; installed, it means the caption page
// draws the captions.
class SilentCaptionPage final : public html_engine::captions::CaptionPage {
public:
    std::optional<html_engine::captions::CaptionFrameRequest> frame_request(const types::Sequence&, std::uint32_t,
                                                                            std::uint32_t, std::uint32_t,
                                                                            std::uint32_t, std::uint32_t) override {
        return std::nullopt;
    }
    html_composition_frames::FrameResult paint(const html_engine::captions::CaptionFrameRequest&) override {
        return std::unexpected(html_composition_frames::FrameRenderError::not_running());
    }
};

TEST_F(TrackCompiler, CaptionClipsAreOverlaysUnlessTheCaptionPageDrawsThem) {
    types::clip::CaptionClip caption;
    caption.id = id(70);
    caption.timeline_in = {1, 1};
    caption.timeline_out = {2, 1};
    caption.content = "Said";
    caption.font_family = "DejaVu Sans";
    caption.font_size = 40;
    caption.font_color = "#ffffffff";
    caption.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(90)}};
    auto captions = track(types::TrackType::Caption);
    captions.clips.push_back(caption);
    captions.clips.push_back(matte(71, {0, 1}, {1, 1}));

    const auto drawn = run(captions);
    ASSERT_TRUE(drawn) << drawn.error().message();
    ASSERT_EQ(drawn->size(), 2u);  // the matte's track, then the caption's overlay
    ASSERT_EQ((*drawn)[1].clips.size(), 1u);
    EXPECT_EQ((*drawn)[1].clips[0].timeline_start, 30u);
    EXPECT_EQ((*drawn)[1].clips[0].duration, 30u);
    EXPECT_TRUE((*drawn)[1].clips[0].source.is<mlt::timeline::clip_source::RgbaStill>());

    html_engine::captions::install(std::make_shared<SilentCaptionPage>());
    const auto skipped = run(captions);
    html_engine::captions::install(nullptr);
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(skipped->size(), 1u);
}

TEST_F(TrackCompiler, AllClipsDisabledYieldsNoTrackAndTheDriverFallsBack) {
    types::MediaItem item;
    item.id = id(50);
    item.file_path = "/media/a.mov";
    item.media_info.duration = 10;
    item.media_info.width = 1920;
    item.media_info.height = 1080;
    item.media_info.codec_video = "h264";
    media[item.id] = &item;
    auto video = track(types::TrackType::Video);
    for (int n = 0; n < 2; ++n) {
        types::clip::Clip c;
        c.id = id(60 + n);
        c.media_ref = item.id;
        c.timeline_in = {n, 1};
        c.timeline_out = {n + 1, 1};
        c.source_out = {1, 1};
        c.speed = c.opacity = c.audio_volume = types::Static<double>{1.0};
        c.is_enabled = false;
        video.clips.push_back(c);
    }
    EXPECT_TRUE(run(video)->empty());

    auto s = sequence();
    s.tracks.push_back(video);
    const std::vector<types::MediaItem> items{item};
    const auto spec = build_timeline_spec(s, items, {});
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    ASSERT_EQ(spec->tracks.size(), 1u);
    EXPECT_TRUE(spec->tracks[0].clips.empty());
    EXPECT_EQ(spec->tracks[0].kind, TrackKind::VideoOnly);
    EXPECT_EQ(spec->explicit_duration, 60u);  // disabled clips still set the length
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
