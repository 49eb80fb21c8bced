#include "mlt_engine/compiler/media_clip.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/render_context.hpp"
#include "mlt_engine/input_color.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
namespace cs = mlt::timeline::clip_source;
using types::DimensionValue;
using types::Time;

const utils::Uuid kMediaId = *utils::Uuid::parse("0a0a0a0a-0000-4000-8000-000000000001");
const utils::Uuid kClipId = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-000000000002");

// One sequence of 1920x1080 at 30 fps, one track, the media pool of a test.
class MediaClipTest : public ::testing::Test {
protected:
    MediaClipTest() {
        render.sequence_id = *utils::Uuid::parse("05050505-0000-4000-8000-000000000003");
        render.frame_rate_num = 30;
        render.frame_rate_den = 1;
        render.sample_rate = 48000;
        render.duration_frames = 300;
        render.sequence_width = render.display_width = render.profile_width = 1920;
        render.sequence_height = render.display_height = render.profile_height = 1080;
        profile.width = 1920;
        profile.height = 1080;
        profile.frame_rate_num = 30;
        profile.frame_rate_den = 1;
        profile.sample_aspect_num = profile.sample_aspect_den = 1;
        profile.display_aspect_num = 16;
        profile.display_aspect_den = 9;
        profile.colorspace = 709;
        media.id = kMediaId;
        media.file_path = "/media/a.mov";
        media.file_name = "a.mov";
        media.media_info.width = 1920;
        media.media_info.height = 1080;
        media.media_info.fps = 30;
        media.media_info.duration = 10;
        media.media_info.codec_video = "h264";
        media.media_info.has_audio = true;
        media.media_info.sample_rate = 48000;
    }

    static types::clip::Clip clip(Time in = {0, 1}, Time out = {2, 1}) {
        types::clip::Clip c;
        c.id = kClipId;
        c.media_ref = kMediaId;
        c.timeline_in = in;
        c.timeline_out = out;
        c.source_in = {0, 1};
        c.source_out = out - in;
        c.speed = types::Static<double>{1.0};
        c.opacity = types::Static<double>{1.0};
        c.audio_volume = types::Static<double>{1.0};
        return c;
    }

    CompileResult<std::optional<tl::ClipSpec>> compile(const types::clip::Clip& c,
                                                       tl::TrackKind kind = tl::TrackKind::VideoOnly) {
        pool.clear();
        pool[media.id] = &media;
        TrackCompileContext context{{}, {}, nullptr, track, pool, profile, render, options, false};
        return compile_media_clip(context, kind, c);
    }

    // The graph builder's own checks of a timeline holding just this clip.
    std::string refusal(const tl::ClipSpec& clip, tl::TrackKind kind = tl::TrackKind::VideoOnly) const {
        tl::TimelineSpec spec;
        spec.profile = profile;
        tl::TrackSpec track_spec;
        track_spec.kind = kind;
        track_spec.clips.push_back(clip);
        spec.tracks.push_back(std::move(track_spec));
        const auto checked = spec.validate();
        return checked ? "" : checked.error().message();
    }

    static std::string text(const CompileResult<std::optional<tl::ClipSpec>>& r) {
        if (!r) return r.error().message();
        return *r ? "clip" : "none";
    }

    RenderContext render;
    tl::SequenceProfile profile;
    types::Track track;
    MltCompileOptions options;
    types::MediaItem media;
    MediaMap pool;
};

TEST_F(MediaClipTest, PlainClipOnEachTrackKind) {
    const auto video = compile(clip({1, 1}, {3, 1}));
    ASSERT_TRUE(video) << video.error().message();
    ASSERT_TRUE(video->has_value());
    const tl::ClipSpec& v = **video;
    EXPECT_EQ(v.source, tl::ClipSource(cs::MediaFile{"/media/a.mov"}));
    EXPECT_EQ(v.timeline_start, 30U);
    EXPECT_EQ(v.duration, 60U);
    EXPECT_EQ(v.source_in, 0U);
    EXPECT_EQ(v.playback_rate, 1.0);
    EXPECT_EQ(v.opacity, 1.0);
    EXPECT_EQ(v.audio_gain, 1.0);
    // Square pixels of the sequence's own size need no compositing.
    EXPECT_FALSE(v.transform.has_value());
    EXPECT_FALSE(v.crop.has_value());
    EXPECT_FALSE(v.input_color.has_value());
    EXPECT_EQ(refusal(v), "");

    auto audio_clip = clip({1, 1}, {3, 1});
    audio_clip.audio_volume = types::Static<double>{0.5};
    const auto audio = compile(audio_clip, tl::TrackKind::AudioOnly);
    ASSERT_TRUE(audio) << audio.error().message();
    ASSERT_TRUE(audio->has_value());
    EXPECT_EQ((*audio)->audio_gain, 0.5);
    EXPECT_FALSE((*audio)->input_color.has_value());
    EXPECT_FALSE((*audio)->transform.has_value());
    EXPECT_EQ(refusal(**audio, tl::TrackKind::AudioOnly), "");
}

TEST_F(MediaClipTest, SkipsAndRefusals) {
    auto disabled = clip();
    disabled.is_enabled = false;
    EXPECT_EQ(text(compile(disabled)), "none");
    auto muted = clip();
    muted.audio_muted = true;
    EXPECT_EQ(text(compile(muted, tl::TrackKind::AudioOnly)), "none");
    EXPECT_EQ(text(compile(muted)), "clip");  // muting is the sound's

    auto crossfade = clip();
    crossfade.audio_crossfade_in = types::AudioCrossfade{Time{0, 1}};  // even of zero length
    EXPECT_EQ(text(compile(crossfade)), "MLT migration does not yet support audio crossfade on a video-only "
                                        "track (0c0c0c0c-0000-4000-8000-000000000002)");
    EXPECT_EQ(text(compile(crossfade, tl::TrackKind::AudioOnly)), "clip");
    auto transition = clip();
    transition.transition_out = types::Transition{};
    EXPECT_EQ(text(compile(transition, tl::TrackKind::AudioOnly)),
              "MLT migration does not yet support video transition on an audio-only track "
              "(0c0c0c0c-0000-4000-8000-000000000002)");

    auto missing = clip();
    missing.media_ref = utils::Uuid::v4();
    EXPECT_EQ(text(compile(missing, tl::TrackKind::AudioOnly)), "none");
    EXPECT_EQ(text(compile(missing)), "clip");  // the offline slate
    media.is_offline = true;
    EXPECT_EQ(text(compile(clip(), tl::TrackKind::AudioOnly)), "none");
}

TEST_F(MediaClipTest, TimelineFramesAndTheirErrors) {
    render.frame_rate_num = 30000;
    render.frame_rate_den = 1001;
    const auto long_clip = compile(clip({0, 1}, {25, 1}));
    ASSERT_TRUE(long_clip) << long_clip.error().message();
    EXPECT_EQ((*long_clip)->duration, 749U);

    EXPECT_EQ(text(compile(clip({2, 1}, {1, 1}))),
              "clip timeline range is outside Tavik's frame range: Time { num: -1, den: 1 }");
    EXPECT_EQ(text(compile(clip({1, 1}, {91, 90}))),  // rounds onto the in frame
              "clip duration is outside Tavik's frame range: Time { num: 1, den: 90 }");
    EXPECT_EQ(text(compile(clip({-1, 1}, {1, 1}))),
              "clip timeline in is outside Tavik's frame range: Time { num: -1, den: 1 }");
}

TEST_F(MediaClipTest, FreezeFrames) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double bad : {10.0, 11.0, -0.5, nan}) {
        auto frozen = clip();
        frozen.freeze_frame = bad;
        EXPECT_EQ(text(compile(frozen)), "MLT migration does not yet support clip freeze frame "
                                         "(0c0c0c0c-0000-4000-8000-000000000002)")
            << bad;
    }
    auto at_start = clip();
    at_start.freeze_frame = -0.0;
    const auto held = compile(at_start);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ((*held)->playback_rate, 0.0);
    EXPECT_EQ((*held)->source_in, 0U);

    auto sound = clip();
    sound.freeze_frame = 2.5;
    sound.reverse = true;
    const auto audio = compile(sound, tl::TrackKind::AudioOnly);
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ((*audio)->playback_rate, 1.0);
    EXPECT_EQ((*audio)->source_in, 75U);  // plays on from the held position
}

TEST_F(MediaClipTest, OwnFileSourcesAndTheirColour) {
    // Stored 1920 × 1080 and shown portrait: the media info holds the
    // displayed 1080 × 1920, the oriented source asks for the stored frame.
    media.display_rotation_degrees = 90;
    media.media_info.width = 1080;
    media.media_info.height = 1920;
    media.color.source = types::ColorSpace{types::ColorPrimaries::Unknown, types::ColorTransfer::Hlg};
    const auto turned = compile(clip());
    ASSERT_TRUE(turned) << turned.error().message();
    EXPECT_EQ((*turned)->source, tl::ClipSource(cs::OrientedMedia{"/media/a.mov", 1920, 1080, 90, false}));
    EXPECT_EQ((*turned)->input_color, (tl::InputColorSpec{2, 3, 6, 1000, false, std::nullopt}));
    // Shown upright: composited as the turned picture it becomes, once.
    ASSERT_TRUE((*turned)->transform.has_value());
    EXPECT_EQ((*turned)->transform->source_width, 1080U);
    EXPECT_EQ((*turned)->transform->source_height, 1920U);
    EXPECT_EQ(refusal(**turned), "");
    // On a portrait sequence of the clip's own displayed size nothing is composited.
    render.sequence_width = render.display_width = render.profile_width = 1080;
    render.sequence_height = render.display_height = render.profile_height = 1920;
    const auto fitting = compile(clip());
    ASSERT_TRUE(fitting) << fitting.error().message();
    EXPECT_EQ((*fitting)->source, tl::ClipSource(cs::OrientedMedia{"/media/a.mov", 1920, 1080, 90, false}));
    EXPECT_FALSE((*fitting)->transform.has_value());
    render.sequence_width = render.display_width = render.profile_width = 1920;
    render.sequence_height = render.display_height = render.profile_height = 1080;
    media.media_info.width = 1920;
    media.media_info.height = 1080;
    const auto sound = compile(clip(), tl::TrackKind::AudioOnly);
    ASSERT_TRUE(sound);
    EXPECT_FALSE((*sound)->input_color.has_value());

    // A picture shown at another size than the sequence's is composited; an
    // anamorphic one whose display size is the sequence's is not.
    media.display_rotation_degrees = 0;
    media.media_info.width = 1440;
    const auto smaller = compile(clip());
    ASSERT_TRUE(smaller) << smaller.error().message();
    ASSERT_TRUE((*smaller)->transform.has_value());
    EXPECT_EQ((*smaller)->transform->source_width, 1440U);
    media.media_info.pixel_aspect_ratio = 4.0 / 3.0;
    const auto anamorphic = compile(clip());
    ASSERT_TRUE(anamorphic) << anamorphic.error().message();
    EXPECT_FALSE((*anamorphic)->transform.has_value());
    media.media_info.pixel_aspect_ratio = 0;
    EXPECT_EQ(text(compile(clip())), "source pixel aspect ratio is invalid (clip "
                                     "0c0c0c0c-0000-4000-8000-000000000002, media a.mov): 0 must be finite and "
                                     "positive");
    // The sound never asks for a picture size.
    EXPECT_EQ(text(compile(clip(), tl::TrackKind::AudioOnly)), "clip");
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

types::AnimatableValue<types::Scale> scale_percent(double w, double h) {
    return types::Static<types::Scale>{{DimensionValue::percent(w), DimensionValue::percent(h)}};
}

TEST_F(MediaClipTest, ProxyAndTileProxyChoice) {
    test::ScratchDir scratch{"media-clip-proxy"};
    const fs::path proxy = scratch.path() / ".tavik" / "cache" / "sync" / "m" / "k.mp4";
    const fs::path tile = scratch.path() / ".tavik" / "cache" / "sync" / "m" / "k.tile-640x360-v1.mp4";
    touch(proxy);
    touch(tile);
    // A synced proxy stands in while the source is not on this machine.
    media.file_path = (scratch.path() / "missing.mov").string();
    media.proxy_path = proxy.string();

    struct Case {
        const char* name;
        std::function<void(types::clip::Clip&)> change;
        fs::path file;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"unscaled", [](auto&) {}, proxy, 480, 270},
        {"half size", [](auto& c) { c.spatial.scale = scale_percent(50, 50); }, proxy, 480, 270},
        {"tile size", [](auto& c) { c.spatial.scale = scale_percent(30, 30); }, tile, 640, 360},
        {"tile size in pixels",
         [](auto& c) {
             c.spatial.scale = types::Static<types::Scale>{{DimensionValue::px(640), DimensionValue::px(360)}};
         },
         tile, 640, 360},
        {"just too wide",
         [](auto& c) {
             c.spatial.scale = types::Static<types::Scale>{{DimensionValue::px(640.01), DimensionValue::px(360)}};
         },
         proxy, 480, 270},
        {"rotated a little",
         [](auto& c) {
             c.spatial.scale = scale_percent(30, 30);
             c.spatial.rotation = types::Static<double>{0.5};
         },
         proxy, 480, 270},
        {"unrotated rotation",
         [](auto& c) {
             c.spatial.scale = scale_percent(30, 30);
             c.spatial.rotation = types::Static<double>{1e-10};
         },
         tile, 640, 360},
        {"any crop",
         [](auto& c) {
             c.spatial.scale = scale_percent(30, 30);
             c.spatial.crop = types::Static<types::CropRect>{{DimensionValue::percent(0), DimensionValue::percent(0),
                                                              DimensionValue::percent(100),
                                                              DimensionValue::percent(100)}};
         },
         proxy, 480, 270},
        {"animated scale",
         [](auto& c) {
             c.spatial.scale = types::Animated<types::Scale>{
                 {{Time{0, 1}, {DimensionValue::percent(30), DimensionValue::percent(30)}}}};
         },
         proxy, 480, 270},
    };
    for (const Case& c : cases) {
        auto edited = clip();
        c.change(edited);
        const auto compiled = compile(edited);
        ASSERT_TRUE(compiled) << c.name << ": " << compiled.error().message();
        const tl::ClipSpec& spec = **compiled;
        EXPECT_EQ(spec.source, tl::ClipSource(cs::MediaFile{c.file})) << c.name;
        EXPECT_EQ(spec.input_color, proxy_input_color()) << c.name;
        // A proxy is always composited, at the size of the picture decoded.
        ASSERT_TRUE(spec.transform.has_value()) << c.name;
        EXPECT_EQ(spec.transform->source_width, c.width) << c.name;
        EXPECT_EQ(spec.transform->source_height, c.height) << c.name;
        EXPECT_EQ(refusal(spec), "") << c.name;
    }

    // Without its tile file, or for a media too small to have a tile size,
    // the regular proxy serves.
    auto small = clip();
    small.spatial.scale = scale_percent(30, 30);
    media.media_info.width = 1280;
    media.media_info.height = 720;
    auto compiled = compile(small);
    ASSERT_TRUE(compiled) << compiled.error().message();
    EXPECT_EQ((*compiled)->source, tl::ClipSource(cs::MediaFile{proxy}));
    media.media_info.width = 1920;
    media.media_info.height = 1080;
    fs::remove(tile);
    compiled = compile(small);
    ASSERT_TRUE(compiled);
    EXPECT_EQ((*compiled)->source, tl::ClipSource(cs::MediaFile{proxy}));

    // The audio track plays the proxy's sound with no picture colour.
    compiled = compile(clip(), tl::TrackKind::AudioOnly);
    ASSERT_TRUE(compiled) << compiled.error().message();
    EXPECT_EQ((*compiled)->source, tl::ClipSource(cs::MediaFile{proxy}));
    EXPECT_FALSE((*compiled)->input_color.has_value());

    // Offline media plays from its synced proxy.
    media.is_offline = true;
    EXPECT_EQ(text(compile(clip())), "clip");
}

TEST_F(MediaClipTest, StaticCropOnTheDecodedPicture) {
    auto cropped = clip();
    cropped.spatial.crop = types::Static<types::CropRect>{
        {DimensionValue::px(200), DimensionValue::px(0), DimensionValue::px(800), DimensionValue::px(1080)}};
    const auto own = compile(cropped);
    ASSERT_TRUE(own) << own.error().message();
    ASSERT_TRUE((*own)->crop.has_value());
    EXPECT_EQ((*own)->crop->left, 200U);
    EXPECT_EQ((*own)->crop->right, 920U);
    EXPECT_EQ(refusal(**own), "");
}

TEST_F(MediaClipTest, ShortAudioPolicies) {
    // 99 frames of source under a 100-frame span.
    auto short_clip = clip({0, 1}, {100, 30});
    short_clip.source_out = {99, 30};
    options.short_audio = ShortAudioPolicy::Reject;
    EXPECT_EQ(text(compile(short_clip, tl::TrackKind::AudioOnly)),
              "MLT migration does not yet support source range shorter than timeline range "
              "(0c0c0c0c-0000-4000-8000-000000000002)");
    options.short_audio = ShortAudioPolicy::PadWithSilence;
    const auto padded = compile(short_clip, tl::TrackKind::AudioOnly);
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_TRUE((*padded)->source.is<cs::Nested>());
    EXPECT_EQ((*padded)->duration, 100U);
    EXPECT_EQ(refusal(**padded, tl::TrackKind::AudioOnly), "");
}

TEST_F(MediaClipTest, GradeFiltersAndTheirMask) {
    auto graded = clip();
    graded.color_ops.brightness = types::Static<double>{20.0};
    types::Mask mask;
    mask.shape = types::mask_shape::Rect{100, 100, 400, 300};
    mask.params.opacity = 1.0;
    graded.color_ops.masks.push_back(mask);
    const auto compiled = compile(graded);
    ASSERT_TRUE(compiled) << compiled.error().message();
    const tl::ClipSpec& spec = **compiled;
    ASSERT_FALSE(spec.video_filters.empty());
    ASSERT_TRUE(spec.color_mask.has_value());
    // The mask's coordinates are the media's stored pixels; it limits the
    // grade's filters only.
    EXPECT_EQ(spec.color_mask->reference_width, 1920U);
    EXPECT_EQ(spec.color_mask->reference_height, 1080U);
    EXPECT_EQ(spec.color_mask->graded_filter_count, spec.video_filters.size());
    ASSERT_EQ(spec.color_mask->frames.size(), 1U);
    EXPECT_EQ(refusal(spec), "");

    // Without effects neither the grade nor its mask is compiled.
    options.effects = false;
    const auto plain = compile(graded);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_TRUE((*plain)->video_filters.empty());
    EXPECT_FALSE((*plain)->color_mask.has_value());
}

// ---- media facts: files made by ffmpeg, read by ffprobe ----------------------------

TEST_F(MediaClipTest, ProbedAnamorphicFileIsCroppedAtItsDisplaySize) {
    test::ScratchDir scratch{"media-clip-facts"};
    const fs::path file = scratch.path() / "anamorphic.mp4";
    if (!test::make_media_with_ffmpeg(file, "-f lavfi -i testsrc=size=1440x1080:rate=30 -t 0.5 -vf setsar=4/3 "
                                            "-c:v libx264 -pix_fmt yuv420p")) {
        GTEST_SKIP() << "ffmpeg cannot encode H.264 here";
    }
    auto probed = test::probe_media_item(file);
    ASSERT_TRUE(probed);
    probed->id = kMediaId;
    media = *probed;
    auto c = clip({0, 1}, {1, 2});
    c.source_out = {1, 2};
    c.spatial.crop = types::Static<types::CropRect>{{DimensionValue::percent(25), DimensionValue::percent(25),
                                                     DimensionValue::percent(50), DimensionValue::percent(50)}};
    const auto compiled = compile(c);
    ASSERT_TRUE(compiled) << compiled.error().message();
    // Cropped in pixels of the picture as shown: 1440 stored, 1920 wide.
    ASSERT_TRUE((*compiled)->crop.has_value());
    EXPECT_EQ((*compiled)->crop->source_width, 1920U);
    EXPECT_EQ((*compiled)->crop->left, 480U);
    EXPECT_EQ((*compiled)->crop->right, 480U);
    EXPECT_EQ((*compiled)->crop->top, 270U);
    EXPECT_EQ(refusal(**compiled), "");
    EXPECT_EQ((*compiled)->duration, 15U);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
