#include "tavik-mlt/src/timeline/clip_producers.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

TimelineSpec one_clip(ClipSpec clip, TrackKind kind) {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    TrackSpec track;
    track.kind = kind;
    track.clips.push_back(std::move(clip));
    spec.tracks.push_back(std::move(track));
    return spec;
}

ClipSpec pattern(std::uint32_t duration) { return media_clip(0, duration, pattern_clip().string()); }

std::optional<std::string> text(const MltApi& api, MltProperties properties, const char* name) {
    const char* value = api.mlt_properties_get(properties, name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool has(const std::vector<std::string>& services, std::string_view service) {
    return std::ranges::find(services, service) != services.end();
}

using Properties = std::map<std::string, std::optional<std::string>>;

TEST(ClipProducers, ProducersFollowTrackKindRateAndColourOverrides) {
    const std::string file = pattern_clip().string();
    const struct Case {
        const char* name;
        std::function<TimelineSpec()> spec;
        Properties expected;
        std::vector<std::string> with_filters;
        std::vector<std::string> without_filters;
    } cases[] = {
        {"double speed with sound",
         [] {
             ClipSpec clip = pattern(20);
             clip.playback_rate = 2;
             return one_clip(clip, TrackKind::AudioVideo);
         },
         {{"mlt_service", "timewarp"}, {"resource", "2:avformat-novalidate:" + file}, {"warp_pitch", "1"}},
         {"swscale", "swresample"},
         {}},
        {"reverse",
         [] {
             ClipSpec clip = pattern(20);
             clip.playback_rate = -1;
             clip.source_in = 10;
             return one_clip(clip, TrackKind::AudioVideo);
         },
         {{"mlt_service", "timewarp"}, {"resource", "-1:avformat-novalidate:" + file}, {"warp_pitch", std::nullopt},
          {"out", "39"}},
         {"swscale"},
         {"swresample"}},
        {"picture only",
         [] { return one_clip(pattern(20), TrackKind::VideoOnly); },
         {{"astream", "-1"}, {"vstream", "0"}, {"audio_index", "-1"},
          {"length", "20"}, {"out", "19"}, {"mute_on_pause", "0"}, {"tavik.d3d11.enabled", "0"},
          {"warp_pitch", std::nullopt}},
         {},
         {"swscale"}},
        {"sound only",
         [] { return one_clip(pattern(20), TrackKind::AudioOnly); },
         {{"astream", "0"}, {"vstream", "-1"}, {"video_index", "-1"}},
         {},
         {}},
        {"forced colours",
         [] {
             ClipSpec clip = pattern(20);
             clip.input_color = InputColorSpec{0, 2, 5, 100, true, true};
             return one_clip(clip, TrackKind::AudioVideo);
         },
         {{"force_colorspace", "bt470bg"}, {"force_color_trc", "smpte2084"}, {"force_full_range", "1"}},
         {},
         {}},
        {"colours not forced",
         [] {
             ClipSpec clip = pattern(20);
             clip.input_color = InputColorSpec{0, 2, 5, 100, false, true};
             return one_clip(clip, TrackKind::AudioVideo);
         },
         {{"force_colorspace", std::nullopt}, {"force_color_trc", std::nullopt}, {"force_full_range", std::nullopt}},
         {},
         {}},
        {"adjustment in linear light",
         [] {
             ClipSpec clip = media_clip(0, 20);
             clip.source = clip_source::Adjustment{};
             TimelineSpec spec = one_clip(clip, TrackKind::VideoOnly);
             spec.profile.output_linear = true;
             return spec;
         },
         {{"mlt_service", "color"}, {"meta.fx_cut", "1"}, {"mlt_image_format", "rgba64"}},
         {"tavik.adjustment_source"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MltApi& api = mlt::test::real_runtime().api();
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), c.spec());
        ASSERT_TRUE(graph) << graph.error().message();
        const Graph& g = graph->graph();
        ASSERT_EQ(g.producers.size(), 2u);
        MltProperties properties = api.mlt_producer_properties(g.producers.back());
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(text(api, properties, name.c_str()), value) << name;
        }
        std::vector<std::string> services;
        for (MltFilter filter : g.filters) {
            services.push_back(text(api, api.mlt_filter_properties(filter), "mlt_service").value_or(""));
        }
        for (const std::string& service : c.with_filters) EXPECT_TRUE(has(services, service)) << service;
        for (const std::string& service : c.without_filters) EXPECT_FALSE(has(services, service)) << service;
    }
}

TEST(ClipProducers, SeekPrerollSwitchNudgesPictureProducersOnly) {
    const MltApi& api = mlt::test::real_runtime().api();
    const auto speed = [&](TrackKind kind) {
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), one_clip(pattern(20), kind));
        EXPECT_TRUE(graph) << graph.error().message();
        return graph ? api.mlt_properties_get_double(api.mlt_producer_properties(graph->graph().producers.back()),
                                                     "_speed")
                     : 0.0;
    };
    set_seek_preroll_disabled(true);
    const double picture = speed(TrackKind::VideoOnly);
    const double sound = speed(TrackKind::AudioOnly);
    set_seek_preroll_disabled(false);
    EXPECT_DOUBLE_EQ(picture, 1.000001);
    EXPECT_NE(sound, 1.000001);
    EXPECT_NE(speed(TrackKind::VideoOnly), 1.000001);
}

// Without a seek index MLT's avformat producer lands a seek on an earlier
// keyframe only through its pre-roll, so the speed nudge that skips it
// must not reach such a source: after a seek, the pre-roll-off graph shows
// what the pre-roll-on graph shows. An indexed container keeps the nudge.
TEST(ClipProducers, SeekPrerollStaysOnForSourcesWithoutASeekIndex) {
    const MltApi& api = mlt::test::real_runtime().api();
    const std::string gop =
        "-f lavfi -i testsrc=size=320x180:rate=25:duration=4 -g 12 -bf 2 -pix_fmt yuv420p ";
    // Names with ':' and '?', which the container probe must read as a path.
    const auto made = [](const std::string& name, const std::string& arguments) {
        return mlt::test::make_media(odd_dir().filename().string() + "/" + name, arguments);
    };
    const struct Case {
        const char* name;
        std::filesystem::path file;
        bool nudged;
    } cases[] = {
        {"MPEG-2 transport stream", made("gop: a?.ts", gop + "-c:v mpeg2video -q:v 3 -f mpegts"),
         false},
        {"MPEG-2 program stream", made("gop: a?.mpg", gop + "-c:v mpeg2video -q:v 3 -f mpeg"),
         false},
        {"H.264 in MP4", made("gop: a?.mp4", gop + "-c:v libx264 -crf 12"), true},
    };
    // Frames past the first keyframes, each reached by a fresh seek.
    constexpr std::uint32_t kFrames[] = {31, 44, 57, 70};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto render = [&](bool preroll_disabled, double& speed) {
            set_seek_preroll_disabled(preroll_disabled);
            auto graph = CompiledTimeline::compile(mlt::test::real_runtime(),
                                                   one_clip(media_clip(0, 90, c.file.string()), TrackKind::VideoOnly));
            set_seek_preroll_disabled(false);
            std::vector<BgraFrame> frames;
            EXPECT_TRUE(graph) << graph.error().message();
            if (!graph) return frames;
            speed = api.mlt_properties_get_double(api.mlt_producer_properties(graph->graph().producers.back()),
                                                  "_speed");
            for (const std::uint32_t at : kFrames) {
                auto frame = graph->render_bgra_frame(at);
                EXPECT_TRUE(frame) << frame.error().message();
                if (frame) frames.push_back(std::move(*frame));
            }
            return frames;
        };
        double nudged_speed = 0;
        double reference_speed = 0;
        const auto off = render(true, nudged_speed);
        const auto on = render(false, reference_speed);
        EXPECT_EQ(nudged_speed == 1.000001, c.nudged) << nudged_speed;
        EXPECT_NE(reference_speed, 1.000001);
        ASSERT_EQ(off.size(), std::size(kFrames));
        ASSERT_EQ(on.size(), std::size(kFrames));
        for (std::size_t i = 0; i < off.size(); ++i) {
            const auto a = off[i].bytes.bytes();
            const auto b = on[i].bytes.bytes();
            EXPECT_TRUE(std::ranges::equal(a, b)) << "frame " << kFrames[i];
        }
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
