#include "mlt_engine/compiler/timeline_driver.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "types/caption/document.hpp"

#include "compile_fixtures.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace fixtures;
using mlt::timeline::TrackKind;

CompileResult<mlt::timeline::TimelineSpec> compile(const types::Sequence& s, MltCompileOptions options = {}) {
    return build_timeline_spec(s, {}, options);
}

TEST(BuildTimelineSpec, SequenceValuesAreCheckedFirst) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double fps : {0.0, -30.0, std::nan(""), inf}) {
        auto s = matte_sequence(1, 2);
        s.fps = fps;
        s.width = 0;  // would fail later; the rate is checked first
        const auto r = compile(s);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<compile_error_kind::InvalidFrameRate>()) << fps;
    }
    auto s = matte_sequence(1, 2);
    s.sample_rate = 0;
    EXPECT_EQ(compile(s).error().message(), "sequence sample rate is invalid: 0");
    s = matte_sequence(1, 2);
    s.master_volume = -0.001;
    EXPECT_EQ(compile(s).error().message(), "sequence master volume is invalid: -0.001");
    s.master_volume = -0.0;
    EXPECT_TRUE(compile(s).has_value());
}

TEST(BuildTimelineSpec, EmptySequences) {
    auto s = sequence();
    s.tracks.push_back(track(types::TrackType::Video));
    EXPECT_EQ(compile(s).error().message(), "MLT migration does not yet support zero-duration sequence (Seq 1)");
    // Ends before half a frame at 30 fps.
    s.tracks[0].clips.push_back(matte(5, {0, 1}, {1, 61}));
    EXPECT_TRUE(compile(s).error().is<compile_error_kind::EmptySequence>());
}

TEST(BuildTimelineSpec, DurationIsRoundedHalfUpAtTheExactRate) {
    auto s = matte_sequence(1, 25);
    s.fps = 29.97;
    const auto spec = compile(s);
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    EXPECT_EQ(spec->explicit_duration, 749u);
    EXPECT_EQ(spec->profile.frame_rate_num, 30000u);
    EXPECT_EQ(spec->profile.frame_rate_den, 1001u);
    EXPECT_EQ(spec->audio_sample_rate, 48000u);
    ASSERT_EQ(spec->tracks.size(), 1u);
    EXPECT_EQ(spec->tracks[0].kind, TrackKind::VideoOnly);
    // The matte itself is rounded the same way.
    EXPECT_EQ(spec->tracks[0].clips[0].duration, 749u);
}

TEST(BuildTimelineSpec, PreviewDivisorShrinksTheProfileToEvenSizes) {
    struct Case {
        std::uint32_t w, h;
        std::uint8_t divisor;
        std::uint32_t pw, ph;
    };
    const Case cases[] = {{1920, 1080, 0, 1920, 1080}, {1920, 1080, 1, 1920, 1080}, {1920, 1080, 2, 960, 540},
                          {1920, 1080, 3, 640, 360},  {7, 7, 8, 2, 2},             {1918, 1078, 4, 478, 268}};
    for (const auto& c : cases) {
        auto s = matte_sequence(1, 1);
        s.width = c.w;
        s.height = c.h;
        MltCompileOptions o;
        o.preview_divisor = c.divisor;
        const auto spec = compile(s, o);
        ASSERT_TRUE(spec.has_value()) << spec.error().message();
        EXPECT_EQ(spec->profile.width, c.pw);
        EXPECT_EQ(spec->profile.height, c.ph);
        // The display aspect stays that of the sequence.
        EXPECT_EQ(spec->profile.display_aspect_num * c.h, spec->profile.display_aspect_den * c.w);
    }
}

TEST(BuildTimelineSpec, AudioOnlyKeepsOnlyAudioTracksAndFallsBackToAnEmptyOne) {
    auto s = matte_sequence(1, 2);
    MltCompileOptions o;
    o.audio_only = true;
    const auto spec = compile(s, o);
    ASSERT_TRUE(spec.has_value());
    ASSERT_EQ(spec->tracks.size(), 1u);
    EXPECT_EQ(spec->tracks[0].kind, TrackKind::AudioOnly);
    EXPECT_TRUE(spec->tracks[0].clips.empty());
    EXPECT_EQ(spec->tracks[0].gain, 1.0);
}

TEST(BuildTimelineSpec, HiddenTracksAreSkippedButStillCountForTheDuration) {
    auto s = matte_sequence(1, 2);
    auto hidden = track(types::TrackType::Video, 7);
    hidden.is_visible = false;
    hidden.clips.push_back(matte(8, {0, 1}, {5, 1}, "#00ff00"));
    s.tracks.push_back(hidden);
    const auto spec = compile(s);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->tracks.size(), 1u);
    EXPECT_EQ(spec->explicit_duration, 150u);
}

TEST(BuildTimelineSpec, TitleLayersAndDocumentCaptionsBecomeOverlayTracks) {
    auto s = matte_sequence(1, 2);
    types::clip::TextClip title;
    title.id = id(9);
    title.timeline_out = {1, 1};
    title.content = "Title";
    title.font_family = "DejaVu Sans";
    title.font_size = 30;
    title.font_color = "#ffffff";
    title.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(50)}};
    title.opacity = types::Static<double>{1.0};
    title.scale = types::Static<types::Scale>{{types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
    title.rotation = types::Static<double>{0.0};
    types::clip::ShapeLayer plate;
    plate.id = id(10);
    plate.width = 50;
    plate.height = 20;
    plate.position = title.position;
    plate.opacity = types::Static<double>{1.0};
    plate.rotation = types::Static<double>{0.0};
    title.layers.push_back(plate);
    s.tracks[0].clips.push_back(title);

    auto document = types::caption::CaptionDocument::create("Captions");
    types::caption::CaptionCue cue;
    cue.id = id(11);
    cue.start = {0, 1};
    cue.end = {1, 1};
    cue.text = "Hello";
    document.files.front().layers.front().cues.push_back(cue);
    s.active_caption_document_id = document.id;
    s.caption_documents.push_back(document);

    const auto spec = compile(s);
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    // The matte's own track, the title's shape then text layer, then the caption.
    ASSERT_EQ(spec->tracks.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(spec->tracks[i].kind, TrackKind::VideoOnly);
        ASSERT_EQ(spec->tracks[i].clips.size(), 1u);
        EXPECT_TRUE(spec->tracks[i].clips[0].source.is<mlt::timeline::clip_source::RgbaStill>());
    }
    EXPECT_NEAR(spec->tracks[1].clips[0].transform->source_width, 51, 1);  // the shape, with its margin
    EXPECT_EQ(spec->tracks[3].clips[0].duration, 30u);
}

TEST(BuildTimelineSpec, DisplayGeometryNeedsASize) {
    auto s = matte_sequence(1, 2);
    s.height = 0;
    EXPECT_FALSE(compile(s).has_value());
}

TEST(OverlayTrack, HoldsExactlyTheClip) {
    mlt::timeline::ClipSpec clip;
    clip.duration = 3;
    const auto t = overlay_track(clip);
    EXPECT_EQ(t.kind, TrackKind::VideoOnly);
    ASSERT_EQ(t.clips.size(), 1u);
    EXPECT_EQ(t.clips[0], clip);
    EXPECT_TRUE(t.transitions.empty());
    EXPECT_EQ(t.gain, 1.0);
    EXPECT_EQ(t.pan, 0.0);
}

TEST(CompileCheck, UsesTheFixedOptions) {
    const auto o = warp_analysis_check_options();
    EXPECT_EQ(o.bytes(), (std::array<std::uint8_t, 6>{0, 1, 1, 0, 0, 1}));
    const auto s = matte_sequence(1, 2);
    EXPECT_TRUE(check_compile_for_warp_analysis(s, {}, {}, nullptr).has_value());
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
