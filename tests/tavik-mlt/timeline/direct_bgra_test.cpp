// The direct BGRA path must show exactly MLT's picture: every frame it
// serves is compared byte for byte with the same graph rendered through
// MLT's conversion and compositor, and graphs or sources it cannot
// reproduce must be left to MLT.

#include "tavik-mlt/src/timeline/direct_bgra.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

// A 2 s H.264 clip with B-frames, 320x180 unless `size` says, tagged as
// `pixels` says.
struct Source {
    const char* file;
    const char* pixels;
    const char* size = "320x180";
};
constexpr Source kLimited709{"direct 709.mp4",
                             "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                             "-color_trc bt709 -color_range tv"};
constexpr Source kFull709{"direct 709 full.mp4",
                          "-pix_fmt yuvj420p -colorspace bt709 -color_primaries bt709 "
                          "-color_trc bt709 -color_range pc"};
constexpr Source kTagged601{"direct 601.mp4",
                            "-pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m "
                            "-color_trc smpte170m -color_range tv"};
// libswscale's threads cut a full-size frame into many slices.
constexpr Source kFullHd{"direct 1080p.mp4",
                         "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                         "-color_trc bt709 -color_range tv",
                         "1920x1080"};
constexpr Source kTenBit{"direct 10-bit.mp4",
                         "-pix_fmt yuv420p10le -colorspace bt709 -color_primaries bt709 "
                         "-color_trc bt709 -color_range tv"};
// Coded as top-field-first fields, which MLT deinterlaces for the progressive output.
constexpr Source kInterlaced{"direct interlaced.mp4",
                             "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                             "-color_trc bt709 -color_range tv -flags +ildct+ilme "
                             "-x264-params tff=1 -field_order tt"};

// Made once per process by make_media.
std::string made(const Source& source) {
    return mlt::test::make_media(source.file,
                                 std::string("-f lavfi -i testsrc2=size=") + source.size +
                                     ":rate=25:duration=2 -c:v libx264 -g 7 -bf 2 -crf 20 " +
                                     source.pixels)
        .string();
}

SequenceProfile small_profile() { return sized_profile(kWidth, kHeight); }

TimelineSpec one_track(std::vector<ClipSpec> clips) {
    return one_track_timeline(small_profile(), std::move(clips));
}

// The frame through MLT's own conversion: the same spec compiled again with
// the direct path taken away.
std::vector<std::uint8_t> through_mlt(const TimelineSpec& spec, std::uint32_t frame) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    if (!graph) return {};
    graph->graph().direct_bgra.reset();
    auto rendered = graph->render_bgra_frame(frame);
    EXPECT_TRUE(rendered) << rendered.error().message();
    if (!rendered) return {};
    const auto bytes = rendered->bytes.bytes();
    return {bytes.begin(), bytes.end()};
}

// How many bytes differ, and the first one that does.
std::string compare(std::span<const std::uint8_t> got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    }
    std::size_t differing = 0;
    std::size_t first = got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " bytes differ, first at " + std::to_string(first) + " (" +
           std::to_string(got[first]) + " vs " + std::to_string(want[first]) + ")";
}

struct Shown {
    std::uint32_t frame;
    bool direct;
};

struct PictureCase {
    const char* name;
    std::function<TimelineSpec()> build;
    // Frames in render order: a cut, a blank and seeks back and forth. A clip's first frame is
    // MLT's to draw: its producer says whether the video is interlaced once it has decoded one.
    std::vector<Shown> frames;
};

TEST(DirectBgra, ShowsExactlyMltsPicture) {
    const std::vector<PictureCase> cases = {
        {"limited range", [] { return one_track({media_clip(0, 40, made(kLimited709))}); },
         {{0, false}, {17, true}, {3, true}, {39, true}}},
        {"full range", [] { return one_track({media_clip(0, 40, made(kFull709))}); },
         {{0, false}, {22, true}, {9, true}}},
        {"full HD", [] {
             TimelineSpec spec = one_track({media_clip(0, 40, made(kFullHd))});
             spec.profile = hd_profile();
             return spec;
         },
         {{13, false}, {14, true}}},
        {"a cut between two files, a blank before them and an identity transform", [] {
             ClipSpec first = media_clip(5, 20, made(kLimited709));
             first.source_in = 4;
             first.transform = identity_transform(kWidth, kHeight);
             ClipSpec second = media_clip(25, 20, made(kFull709));
             second.source_in = 10;
             return one_track({std::move(first), std::move(second)});
         },
         {{2, false}, {5, false}, {24, true}, {25, false}, {44, true}, {12, true}}},
        {"a sound-only track beside the picture", [] {
             TimelineSpec spec = one_track({media_clip(0, 30, made(kLimited709))});
             TrackSpec sound;
             sound.kind = TrackKind::AudioOnly;
             sound.clips.push_back(media_clip(0, 30, made(kLimited709)));
             spec.tracks.push_back(std::move(sound));
             return spec;
         },
         {{11, false}, {12, true}}},
        {"a 601-tagged source", [] { return one_track({media_clip(0, 30, made(kTagged601))}); },
         {{0, false}, {14, false}}},
        {"a 10-bit source", [] { return one_track({media_clip(0, 30, made(kTenBit))}); },
         {{0, false}, {14, false}}},
        {"an interlaced source", [] { return one_track({media_clip(0, 30, made(kInterlaced))}); },
         {{0, false}, {14, false}}},
        {"a 601-tagged clip cut to a plain one", [] {
             return one_track(
                 {media_clip(0, 10, made(kTagged601)), media_clip(10, 10, made(kLimited709))});
         },
         {{4, false}, {15, false}, {16, true}}},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineSpec spec = c.build();
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
        ASSERT_TRUE(graph) << graph.error().message();
        ASSERT_NE(graph->graph().direct_bgra, nullptr);
        // The same graph drawn by MLT alone, frame for frame in the same order: a
        // deinterlacer's picture depends on the frames shown before it.
        auto reference = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
        ASSERT_TRUE(reference) << reference.error().message();
        reference->graph().direct_bgra.reset();
        for (const Shown& shown : c.frames) {
            auto expected = reference->render_bgra_frame(shown.frame);
            ASSERT_TRUE(expected) << "frame " << shown.frame << ": " << expected.error().message();
            const auto want = expected->bytes.bytes();
            auto rendered = graph->render_bgra_frame(shown.frame);
            ASSERT_TRUE(rendered) << "frame " << shown.frame << ": " << rendered.error().message();
            EXPECT_EQ(graph->graph().last_frame_direct, shown.direct) << "frame " << shown.frame;
            ASSERT_EQ(rendered->width, spec.profile.width);
            ASSERT_EQ(rendered->height, spec.profile.height);
            EXPECT_EQ(compare(rendered->bytes.bytes(), {want.begin(), want.end()}), "")
                << "frame " << shown.frame;
        }
    }
}

// Graphs whose picture needs more than one untouched clip get no plan.
TEST(DirectBgra, GraphsThatChangeThePictureKeepMltsPath) {
    struct Case {
        const char* name;
        std::function<void(TimelineSpec&)> change;
    };
    const std::vector<Case> cases = {
        {"a filter", [](TimelineSpec& s) {
             s.tracks[0].clips[0].video_filters.push_back(video_filter::PosterizeTime{5});
         }},
        {"opacity", [](TimelineSpec& s) { s.tracks[0].clips[0].opacity = 0.5; }},
        {"a moved clip", [](TimelineSpec& s) {
             VideoTransformSpec moved = identity_transform(kWidth, kHeight);
             moved.translate_x = 10;
             s.tracks[0].clips[0].transform = moved;
         }},
        {"a crop", [](TimelineSpec& s) {
             s.tracks[0].clips[0].crop = CropSpec{kWidth, kHeight, 8, 0, 0, 0};
         }},
        {"double speed", [](TimelineSpec& s) { s.tracks[0].clips[0].playback_rate = 2; }},
        {"a second picture track", [](TimelineSpec& s) {
             s.tracks.push_back(s.tracks[0]);
         }},
        {"a linear-light sequence", [](TimelineSpec& s) { s.profile.output_linear = true; }},
        {"a 601 sequence", [](TimelineSpec& s) { s.profile.colorspace = 601; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineSpec spec = one_track({media_clip(0, 20, made(kLimited709))});
        c.change(spec);
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
        ASSERT_TRUE(graph) << graph.error().message();
        EXPECT_EQ(graph->graph().direct_bgra, nullptr);
        auto rendered = graph->render_bgra_frame(3);
        ASSERT_TRUE(rendered) << rendered.error().message();
        EXPECT_FALSE(graph->graph().last_frame_direct);
    }
}

TEST(DirectBgra, OtherOutputsAndSizesKeepMltsPath) {
    const TimelineSpec spec = one_track({media_clip(0, 20, made(kLimited709))});
    auto thumbnail = CompiledTimeline::compile_for_thumbnail(mlt::test::real_runtime(), spec);
    ASSERT_TRUE(thumbnail) << thumbnail.error().message();
    EXPECT_EQ(thumbnail->graph().direct_bgra, nullptr);

    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    ASSERT_TRUE(graph) << graph.error().message();
    auto small = graph->render_bgra_frame_at_size(3, kWidth / 2, kHeight / 2);
    ASSERT_TRUE(small) << small.error().message();
    EXPECT_FALSE(graph->graph().last_frame_direct);
    EXPECT_EQ(small->width, kWidth / 2);
}

// A live edit that moves the clip must not leave the old plan showing it
// unmoved.
TEST(DirectBgra, LiveTransformEditsReplan) {
    ClipSpec clip = media_clip(0, 20, made(kLimited709));
    clip.transform = identity_transform(kWidth, kHeight);
    const TimelineSpec before = one_track({clip});
    TimelineSpec after = before;
    after.tracks[0].clips[0].transform->translate_x = 40;

    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), before);
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_NE(graph->graph().direct_bgra, nullptr);
    auto moved = graph->retarget_transforms(before, after);
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ(graph->graph().direct_bgra, nullptr);
    auto rendered = graph->render_bgra_frame(6);
    ASSERT_TRUE(rendered) << rendered.error().message();
    EXPECT_FALSE(graph->graph().last_frame_direct);
    EXPECT_EQ(compare(rendered->bytes.bytes(), through_mlt(after, 6)), "");
}

}  // namespace
}  // namespace tavik::mlt::timeline
