#include "tavik-mlt/timeline/timeline.hpp"

#include <pugixml.hpp>

#include <cmath>
#include <array>
#include <fstream>
#include <functional>

#include "tavik-mlt/frame_source.hpp"
#include "tavik-mlt/timeline/graph.hpp"

#include <gtest/gtest.h>

#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

SequenceProfile small_profile() {
    SequenceProfile p = hd_profile();
    p.width = 320;
    p.height = 180;
    return p;
}

// Renders the frames with the graph and with melt from the graph's dump.
void expect_matches_melt(CompiledTimeline& graph, const std::string& name,
                         const std::vector<std::uint32_t>& frames) {
    const auto dump = dump_dir() / (name + " dump.mlt");
    ASSERT_TRUE(graph.write_mlt_xml(dump)) << name;
    for (const std::uint32_t frame : frames) {
        auto rendered = graph.render_bgra_frame(frame);
        ASSERT_TRUE(rendered) << name << " frame " << frame << ": " << rendered.error().message();
        ASSERT_EQ(rendered->width, graph.width());
        ASSERT_EQ(rendered->height, graph.height());
        const auto reference = melt_frame(dump, frame, graph.width(), graph.height());
        const PixelDifference d = difference(*rendered, reference);
        EXPECT_LE(d.mean, 0.5) << name << " frame " << frame;
        EXPECT_LE(d.max, 8) << name << " frame " << frame;
    }
}

namespace vf = video_filter;

struct GraphCase {
    const char* name;
    std::function<TimelineSpec()> build;
    std::vector<std::uint32_t> frames;
};

TimelineSpec with_clip(ClipSpec clip, TrackKind kind = TrackKind::AudioVideo) {
    TimelineSpec spec;
    spec.profile = small_profile();
    TrackSpec track;
    track.kind = kind;
    track.clips.push_back(std::move(clip));
    spec.tracks.push_back(std::move(track));
    return spec;
}

ClipSpec pattern(std::uint32_t start, std::uint32_t duration) {
    return media_clip(start, duration, pattern_clip().string());
}

// 200 two-frame clips of two files and colours on a video-only track, a
// picture transition where the first segment would end: long enough to be
// built from segment playlists.
TimelineSpec long_track() {
    TimelineSpec spec;
    spec.profile = small_profile();
    TrackSpec track;
    track.kind = TrackKind::VideoOnly;
    for (std::uint32_t i = 0; i < 200; ++i) {
        ClipSpec clip = media_clip(i * 2, 2, (i % 3 == 0 ? second_clip() : pattern_clip()).string());
        clip.source_in = (i * 7) % 40;
        if (i % 3 == 2) clip.source = clip_source::Color{i % 2 == 0 ? "#ff0000" : "#0000ff"};
        track.clips.push_back(clip);
    }
    track.clips[96].timeline_start = 191;
    track.clips[96].duration = 3;
    track.transitions.push_back({95, 1, std::uint8_t{1}, std::nullopt});
    spec.tracks.push_back(track);
    return spec;
}

// Reverse play is left out: it sets the timewarp producer's out beyond its
// length, which the live graph honours and MLT's XML reader clamps, so melt
// cannot replay it from a dump; it is checked against ffmpeg below.
std::vector<GraphCase> graph_cases() {
    std::vector<GraphCase> cases;
    cases.push_back({"media", [] { return with_clip(pattern(0, 50)); }, {0, 17, 49}});
    cases.push_back({"still image", [] {
                         ClipSpec clip = pattern(5, 20);
                         clip.source = clip_source::StillImage{still_image()};
                         return with_clip(clip);
                     }, {0, 10}});
    cases.push_back({"colour over a media track", [] {
                         TimelineSpec spec = with_clip(pattern(0, 30));
                         TrackSpec top;
                         top.kind = TrackKind::VideoOnly;
                         ClipSpec colour = media_clip(10, 10);
                         colour.source = clip_source::Color{"0xff000080"};
                         colour.transform = identity_transform(320, 180);
                         colour.transform->scale_x = 0.5;
                         colour.opacity = 0.75;
                         top.clips.push_back(colour);
                         spec.tracks.push_back(top);
                         return spec;
                     }, {5, 12}});
    cases.push_back({"oriented media", [] {
                         ClipSpec clip = pattern(0, 20);
                         clip.source = clip_source::OrientedMedia{pattern_clip(), 320, 180, 90, true};
                         return with_clip(clip, TrackKind::VideoOnly);
                     }, {3}});
    cases.push_back({"nested timeline", [] {
                         ClipSpec clip = pattern(0, 20);
                         TimelineSpec inner = with_clip(pattern(0, 40));
                         inner.tracks[0].clips[0].transform = identity_transform(320, 180);
                         inner.tracks[0].clips[0].transform->rotation_degrees = 30;
                         clip.source = clip_source::Nested{inner};
                         clip.source_in = 10;
                         return with_clip(clip);
                     }, {0, 9}});
    cases.push_back({"picture transition between nested clips", [] {
                         TimelineSpec spec;
                         spec.profile = small_profile();
                         TrackSpec track;
                         track.kind = TrackKind::VideoOnly;
                         track.clips.push_back(pattern(0, 30));
                         ClipSpec second = media_clip(20, 30, second_clip().string());
                         track.clips.push_back(second);
                         track.transitions.push_back({0, 10, std::uint8_t{1}, std::nullopt});
                         spec.tracks.push_back(track);
                         return spec;
                     }, {15, 24, 40}});
    cases.push_back({"picture and sound transition", [] {
                         TimelineSpec spec = with_clip(pattern(0, 40));
                         ClipSpec second = pattern(30, 30);
                         second.source_in = 20;
                         spec.tracks[0].clips.push_back(second);
                         spec.tracks[0].transitions.push_back(
                             {0, 10, std::uint8_t{0}, TransitionAudioMode::EqualPowerMix});
                         return spec;
                     }, {35}});
    cases.push_back({"module effects", [] {
                         ClipSpec clip = pattern(0, 40);
                         vf::BasicColor colour;
                         colour.saturation = 0.2;
                         colour.brightness.curve = curve({{0, -0.5, 1}, {39, 0.5, 1}});
                         clip.video_filters.push_back(colour);
                         vf::Vignette vignette;
                         vignette.amount = 0.8;
                         clip.video_filters.push_back(
                             vf::Ranged{10, 20, VideoFilterSpec(vignette)});
                         clip.video_filters.push_back(vf::Levels{});
                         return with_clip(clip);
                     }, {0, 15, 35}});
    cases.push_back({"transform with masks", [] {
                         ClipSpec clip = pattern(0, 30);
                         clip.transform = identity_transform(320, 180);
                         clip.transform->scale_x = 0.7;
                         clip.transform->translate_y = 0.1;
                         clip.transform->mask_frames = {
                             {0, {VideoMaskSpec{MaskEllipse{0.5, 0.5, 0.3, 0.3}, 1, 0.05, 0, 0, false}}},
                             {15, {VideoMaskSpec{MaskRectangle{0.1, 0.1, 0.5, 0.5}, 0.8, 0, 0, 0, true}}}};
                         return with_clip(clip);
                     }, {5, 20}});
    cases.push_back({"colour mask over an effect", [] {
                         ClipSpec clip = pattern(0, 20);
                         vf::BasicColor grey;
                         grey.saturation = 0;
                         clip.video_filters.push_back(grey);
                         clip.color_mask = ColorMaskSpec{
                             320, 180,
                             {{0, {VideoMaskSpec{MaskRectangle{0, 0, 0.5, 1}, 1, 0, 0, 0, false}}}},
                             1};
                         return with_clip(clip);
                     }, {4}});
    cases.push_back({"double speed", [] {
                         ClipSpec clip = pattern(0, 30);
                         clip.playback_rate = 2;
                         return with_clip(clip);
                     }, {0, 20}});
    cases.push_back({"long track in segment playlists", [] { return long_track(); },
                     {1, 150, 191, 195, 398}});
    cases.push_back({"speed curve", [] {
                         ClipSpec clip = pattern(0, 30);
                         clip.playback_rate = 0;
                         clip.speed_curve = curve({{0, 0.5, 0}, {10, 2, 0}});
                         return with_clip(clip, TrackKind::VideoOnly);
                     }, {6, 20}});
    return cases;
}

TEST(CompiledTimeline, RendersLikeMeltOnItsOwnDump) {
    for (const GraphCase& c : graph_cases()) {
        SCOPED_TRACE(c.name);
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), c.build());
        ASSERT_TRUE(graph) << c.name << ": " << graph.error().message();
        expect_matches_melt(*graph, c.name, {c.frames.begin(), c.frames.end()});
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

// Which source frame each output frame shows, against ffmpeg's decode.
TEST(CompiledTimeline, RetimingShowsTheExpectedSourceFrames) {
    const auto source = ffmpeg_frames(pattern_clip(), 320, 180);
    ASSERT_EQ(source.size(), 75u);
    struct Case {
        const char* name;
        std::function<void(ClipSpec&)> change;
        std::vector<std::pair<std::uint32_t, std::size_t>> shown;  // output frame, source frame
    };
    // Posterize Time is checked by the source frame it holds only: the
    // module's link hands on a picture whose levels differ from the plain
    // decode in a live graph.
    const Case cases[] = {
        {"plain", [](ClipSpec& c) { c.source_in = 7; }, {{0, 7}, {12, 19}}},
        {"double speed", [](ClipSpec& c) { c.playback_rate = 2; }, {{0, 0}, {10, 20}}},
        {"reverse", [](ClipSpec& c) {
             c.playback_rate = -1;
             c.source_in = 10;
         }, {{0, 39}, {29, 10}}},
        {"held speed curve", [](ClipSpec& c) {
             c.playback_rate = 0;
             c.speed_curve = curve({{0, 1, 0}, {10, 2, 0}});
         }, {{5, 5}, {10, 10}, {15, 20}}},
        {"rate zero holds", [](ClipSpec& c) {
             c.playback_rate = 0;
             c.source_in = 4;
         }, {{0, 4}, {20, 4}}},
        {"posterize time", [](ClipSpec& c) { c.video_filters.push_back(video_filter::PosterizeTime{5}); },
         {{3, 0}, {7, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec clip = media_clip(0, 30, pattern_clip().string());
        c.change(clip);
        TimelineSpec spec;
        spec.profile = small_profile();
        TrackSpec track;
        track.kind = TrackKind::VideoOnly;
        track.clips.push_back(clip);
        spec.tracks.push_back(track);
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
        ASSERT_TRUE(graph) << graph.error().message();
        for (const auto& [output, expected] : c.shown) {
            auto frame = graph->render_bgra_frame(output);
            ASSERT_TRUE(frame) << frame.error().message();
            EXPECT_EQ(closest_frame(*frame, source), expected) << "output frame " << output;
            if (std::string(c.name) != "posterize time") {
                EXPECT_LT(difference(*frame, source[expected]).mean, 3.0) << "output frame " << output;
            }
        }
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

TEST(CompiledTimeline, DumpShowsTracksTransitionsAndProperties) {
    TimelineSpec spec = with_clip(pattern(0, 40));
    spec.master_volume = 0.5;
    TrackSpec overlay;
    overlay.kind = TrackKind::VideoOnly;
    overlay.clips.push_back(media_clip(0, 10, second_clip().string()));
    overlay.clips.push_back(media_clip(20, 10, second_clip().string()));
    spec.tracks.push_back(overlay);
    TrackSpec sound;
    sound.kind = TrackKind::AudioOnly;
    sound.clips.push_back(pattern(0, 40));
    spec.tracks.push_back(sound);
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    ASSERT_TRUE(graph) << graph.error().message();
    const auto dump = dump_dir() / "structure.mlt";
    ASSERT_TRUE(graph->write_mlt_xml(dump));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dump.c_str(), pugi::parse_default, pugi::encoding_utf8));
    const pugi::xml_node tractor = doc.child("mlt").child("tractor");
    std::vector<std::string> hidden;
    for (const pugi::xml_node track : tractor.children("track")) {
        hidden.push_back(track.attribute("hide").as_string());
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{"", "", "audio", "video"}));

    const auto property = [](pugi::xml_node node, const char* name) {
        return std::string(node.find_child_by_attribute("property", "name", name).text().as_string());
    };
    std::vector<std::string> transitions;
    for (const pugi::xml_node t : tractor.children("transition")) {
        transitions.push_back(property(t, "mlt_service") + "->" + property(t, "b_track") + " in=" +
                              t.attribute("in").as_string() + " start=" + property(t, "start"));
    }
    // Per track: the audio mix unless video-only, then one compositor per
    // clip from the last clip to the first.
    EXPECT_EQ(transitions, (std::vector<std::string>{
                               "mix->1 in= start=0.5", "tavik.transition->1 in= start=",
                               "tavik.transition->2 in=20 start=", "tavik.transition->2 in= start=",
                               "mix->3 in= start=0.5"}));
    const pugi::xml_node compositor = tractor.find_child_by_attribute("transition", "id", "transition2");
    EXPECT_EQ(property(compositor, "kind"), "100");
    EXPECT_EQ(property(compositor, "fit_source"), "1");
    EXPECT_EQ(property(compositor, "translate_x"), "0=0");

    // The two clips of one file on the video-only track share a producer.
    int second_producers = 0;
    for (const pugi::xml_node producer : doc.child("mlt").children("producer")) {
        if (property(producer, "resource") == second_clip().string()) ++second_producers;
    }
    EXPECT_EQ(second_producers, 1);
}

TEST(CompiledTimeline, RenderRefusesBadRequests) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), with_clip(pattern(0, 20)));
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->render_bgra_frame(20).error().message(),
              "frame 20 is outside the compiled timeline duration 20");
    EXPECT_TRUE(graph->render_bgra_frame(19));
    EXPECT_EQ(graph->render_bgra_frame_at_size(0, 0, 10).error().message(),
              "invalid timeline: preview dimensions must be non-zero i32-sized values");
    EXPECT_EQ(graph->render_bgra_frame_at_size(0, 10, -1).error().message(),
              "invalid timeline: preview dimensions must be non-zero i32-sized values");
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(graph->render_bgra_frame_cancellable(0, cancel).error().is<mlt_error_kind::RenderAborted>());
    EXPECT_TRUE(graph->render_bgra_frame_at_size_unless(0, 32, 18, [] { return true; })
                    .error()
                    .is<mlt_error_kind::RenderAborted>());
    const auto small = graph->render_bgra_frame_at_size(3, 160, 90);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 160u);
    EXPECT_EQ(small->stride, 640u);
    EXPECT_EQ(small->bytes.size(), 160u * 90 * 4);
    EXPECT_EQ(small->frame, 3u);
    EXPECT_TRUE(graph->write_mlt_xml(std::string("/tmp/a\0b", 8)).error().is<mlt_error_kind::InvalidPath>());
}

TEST(CompiledTimeline, FrameIndexAtSeconds) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), with_clip(pattern(0, 50)));
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->frame_index_at_seconds(-0.0).value(), 0u);
    EXPECT_EQ(graph->frame_index_at_seconds(0.04).value(), 1u);
    EXPECT_EQ(graph->frame_index_at_seconds(0.0399).value(), 0u);
    EXPECT_EQ(graph->frame_index_at_seconds(1e300).value(), 49u);
    EXPECT_EQ(graph->frame_index_at_seconds(-1).error().message(),
              "invalid timeline: preview time must be finite and non-negative");
    EXPECT_FALSE(graph->frame_index_at_seconds(std::nan("")));

    TimelineSpec ntsc = with_clip(pattern(0, 50));
    ntsc.profile.frame_rate_num = 30000;
    ntsc.profile.frame_rate_den = 1001;
    auto drop_frame = CompiledTimeline::compile(mlt::test::real_runtime(), ntsc);
    ASSERT_TRUE(drop_frame);
    EXPECT_EQ(drop_frame->frame_index_at_seconds(0.5005).value(), 15u);
}

TEST(CompiledTimeline, CompileFailuresCreateNothing) {
    TimelineSpec invalid = with_clip(pattern(0, 20));
    invalid.tracks[0].clips[0].opacity = 2;
    EXPECT_EQ(CompiledTimeline::compile(mlt::test::real_runtime(), invalid).error().message(),
              "invalid timeline: track 0 clip 0 opacity must be within 0..=1");
    TimelineSpec missing = with_clip(media_clip(0, 20));
    missing.tracks[0].clips[0].source = clip_source::RgbaStill{odd_dir() / "missing.rgba"};
    missing.tracks[0].clips[0].transform = identity_transform(320, 180);
    const auto failed = CompiledTimeline::compile(mlt::test::real_runtime(), missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "MLT could not create producer service `tavik.rgba` for " +
                                            (odd_dir() / "missing.rgba").string());
    // A clip past its source's end: MLT's producer is shorter than the range.
    TimelineSpec long_clip = with_clip(pattern(0, 20));
    long_clip.tracks[0].clips[0].source = clip_source::Nested{with_clip(pattern(0, 10))};
    EXPECT_EQ(CompiledTimeline::compile(mlt::test::real_runtime(), long_clip).error().message(),
              "invalid timeline: clip source out 19 exceeds producer length 10");
}

TEST(CompiledTimeline, LeasesOutliveTheGraphsMltObjectsOnly) {
    static std::vector<std::weak_ptr<const void>> handed_out;
    static std::vector<std::string> asked;
    install_source_lease_provider([](std::string_view path) -> SourceLease {
        asked.emplace_back(path);
        auto lease = std::make_shared<int>(1);
        handed_out.push_back(lease);
        return lease;
    });
    // Later installations are ignored.
    install_source_lease_provider([](std::string_view) -> SourceLease { return nullptr; });

    TimelineSpec spec = with_clip(pattern(0, 20));
    ClipSpec nested = media_clip(20, 10);
    nested.source = clip_source::Nested{with_clip(media_clip(0, 10, second_clip().string()))};
    spec.tracks[0].clips.push_back(nested);
    ClipSpec colour = media_clip(30, 5);
    colour.source = clip_source::Color{"#ffffff"};
    spec.tracks[0].clips.push_back(colour);
    asked.clear();
    handed_out.clear();
    {
        auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
        ASSERT_TRUE(graph) << graph.error().message();
        // The compile scope asked once, the graph once more; the nested clip's
        // graph asks for its own media while it compiles.
        EXPECT_GE(asked.size(), 4u);
        EXPECT_EQ(asked[0], pattern_clip().string());
        EXPECT_EQ(asked[1], second_clip().string());
        std::size_t alive = 0;
        for (const auto& lease : handed_out) alive += lease.expired() ? 0 : 1;
        EXPECT_GE(alive, 2u);  // the graph's own leases
    }
    for (const auto& lease : handed_out) EXPECT_TRUE(lease.expired());
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

// A still RGBA asset file: magic, width, height, then the pixels.
std::filesystem::path rgba_asset(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> pixel) {
    const auto path = odd_dir() / "asset: 1?.rgba";
    std::ofstream out(path, std::ios::binary);
    out.write("TAVKRGBA", 8);
    const std::uint32_t size[] = {width, height};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    for (std::uint32_t i = 0; i < width * height; ++i) out.write(reinterpret_cast<const char*>(pixel.data()), 4);
    return path;
}

TEST(CompiledTimeline, GeneratedPicturesReachTheFrame) {
    // Host frames painted by the application's renderer hook.
    set_frame_renderer([](std::string_view id, std::span<std::uint8_t> rgba, std::int32_t,
                          std::int32_t, double) {
        if (id != "card 7") return false;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 10;
            rgba[i + 1] = 200;
            rgba[i + 2] = 30;
            rgba[i + 3] = 255;
        }
        return true;
    });
    ClipSpec host = media_clip(0, 10);
    host.source = clip_source::HostFrames{"card 7", 320, 180};
    host.transform = identity_transform(320, 180);
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), with_clip(host, TrackKind::VideoOnly));
    ASSERT_TRUE(graph) << graph.error().message();
    auto frame = graph->render_bgra_frame(4);
    ASSERT_TRUE(frame) << frame.error().message();
    const auto means = channel_means(*frame);
    EXPECT_NEAR(means[0], 30, 2);
    EXPECT_NEAR(means[1], 200, 2);
    EXPECT_NEAR(means[2], 10, 2);
    set_frame_renderer(std::nullopt);

    // A baked RGBA still, half transparent, over black.
    ClipSpec still = media_clip(0, 10);
    still.source = clip_source::RgbaStill{rgba_asset(32, 18, {255, 0, 0, 255})};
    still.transform = identity_transform(32, 18);
    auto asset_graph = CompiledTimeline::compile(mlt::test::real_runtime(), with_clip(still, TrackKind::VideoOnly));
    ASSERT_TRUE(asset_graph) << asset_graph.error().message();
    auto asset_frame = asset_graph->render_bgra_frame(2);
    ASSERT_TRUE(asset_frame);
    EXPECT_NEAR(channel_means(*asset_frame)[2], 255, 2);
    expect_matches_melt(*asset_graph, "rgba still", {2});
}

TEST(CompiledTimeline, WarpStabilizerKeepsItsTableWithTheGraph) {
    auto bytes = std::make_shared<const std::vector<std::byte>>(48, std::byte{0});
    ClipSpec clip = pattern(0, 20);
    clip.video_filters.push_back(video_filter::WarpStabilizer{WarpStabilizerTable{0, 20, bytes}});
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), with_clip(clip));
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_EQ(graph->graph().warp_tables.size(), 1u);
    EXPECT_EQ(graph->graph().warp_tables[0], bytes);
    const auto dump = dump_dir() / "warp.mlt";
    ASSERT_TRUE(graph->write_mlt_xml(dump));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dump.c_str()));
    const auto filter = doc.select_node("//filter[property[@name='mlt_service']='tavik.warp_stabilizer']");
    ASSERT_TRUE(filter);
    EXPECT_STREQ(filter.node().attribute("out").as_string(), "19");
    const std::weak_ptr<const std::vector<std::byte>> kept = bytes;
    bytes.reset();
    clip.video_filters.clear();
    EXPECT_FALSE(kept.expired());
    { CompiledTimeline dropped = std::move(*graph); }
    EXPECT_TRUE(kept.expired());
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

std::string dumped(CompiledTimeline& graph, const std::string& name) {
    const auto dump = dump_dir() / (name + ".mlt");
    EXPECT_TRUE(graph.write_mlt_xml(dump));
    std::ifstream in(dump);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CompiledTimeline, EntryPointsDifferInBackgroundLutAndCompositing) {
    const MltRuntime& runtime = mlt::test::real_runtime();
    const TimelineSpec plain = with_clip(pattern(0, 20));

    auto transcode = CompiledTimeline::compile_media_transcode(runtime, plain);
    ASSERT_TRUE(transcode);
    EXPECT_TRUE(transcode->graph().native_planar);
    EXPECT_EQ(dumped(*transcode, "transcode").find("tavik.transition"), std::string::npos);

    auto thumbnail = CompiledTimeline::compile_for_thumbnail(runtime, plain);
    ASSERT_TRUE(thumbnail);
    EXPECT_FALSE(thumbnail->graph().native_planar);
    EXPECT_NE(dumped(*thumbnail, "thumbnail").find("<property name=\"resource\">0x00000000</property>"),
              std::string::npos);

    EXPECT_EQ(CompiledTimeline::compile_for_export(runtime, plain, OutputLut{"relative.cube"}).error().message(),
              "invalid timeline: output LUT path must be absolute");
    auto exported = CompiledTimeline::compile_for_export(runtime, plain, OutputLut{"/luts/look.cube"});
    ASSERT_TRUE(exported);
    const std::string export_text = dumped(*exported, "export");
    EXPECT_NE(export_text.find("<property name=\"path\">/luts/look.cube</property>"), std::string::npos);
    EXPECT_NE(export_text.find("tavik.lut"), std::string::npos);

    // Producer switches reach every producer, those of nested graphs too.
    TimelineSpec nesting = with_clip(pattern(0, 20));
    ClipSpec inner = media_clip(20, 10);
    inner.source = clip_source::Nested{with_clip(media_clip(0, 10, second_clip().string()))};
    nesting.tracks[0].clips.push_back(inner);
    auto graph = CompiledTimeline::compile(runtime, nesting);
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_TRUE(graph->set_interframe_seek_window(std::chrono::milliseconds(1500)));
    ASSERT_TRUE(graph->disable_source_image_cache());
    const std::string text = dumped(*graph, "switches");
    std::size_t windows = 0;
    for (std::size_t at = 0; (at = text.find("tavik.interframe_seek_window_seconds\">1.5<", at)) != std::string::npos; ++at) {
        ++windows;
    }
    EXPECT_EQ(windows, 4u);  // each graph's background and its clip
    EXPECT_NE(text.find("noimagecache\">1<"), std::string::npos);
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

using namespace testing;

TEST(CompiledTimeline, LongTracksAreBuiltFromSegmentPlaylists) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), long_track());
    ASSERT_TRUE(graph) << graph.error().message();
    EXPECT_EQ(graph->duration(), 400u);
    const auto dump = dump_dir() / "segments.mlt";
    ASSERT_TRUE(graph->write_mlt_xml(dump));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dump.c_str()));
    const pugi::xml_node mlt = doc.child("mlt");
    // The nested graphs of the transition's clips come first; the graph's
    // own tractor is the last one.
    const pugi::xml_node tractor = mlt.select_node("tractor[last()]").node();
    const std::string track_id =
        tractor.find_child_by_attribute("track", "hide", "audio").attribute("producer").as_string();
    const pugi::xml_node track = mlt.find_child_by_attribute("playlist", "id", track_id.c_str());
    ASSERT_TRUE(track) << track_id;
    // The segments end after clips 97 and 193: the transition at edge 95
    // keeps clips 95 and 96 together.
    std::vector<int> lengths;
    for (const pugi::xml_node entry : track.children("entry")) {
        const pugi::xml_node segment =
            mlt.find_child_by_attribute("playlist", "id", entry.attribute("producer").as_string());
        ASSERT_TRUE(segment) << track_id << " " << entry.attribute("producer").as_string();
        lengths.push_back(entry.attribute("out").as_int() - entry.attribute("in").as_int() + 1);
    }
    EXPECT_EQ(lengths, (std::vector<int>{194, 192, 14}));

    // Each segment shows its own clips' source frames.
    const auto pattern_frames = ffmpeg_frames(pattern_clip(), 320, 180);
    const auto second_frames = ffmpeg_frames(second_clip(), 320, 180);
    const struct {
        std::uint32_t output;
        const std::vector<std::vector<std::uint8_t>>* source;
        std::size_t shown;
    } cases[] = {{1, &second_frames, 1}, {150, &second_frames, 5}, {195, &pattern_frames, 40},
                 {398, &pattern_frames, 33}};
    for (const auto& c : cases) {
        auto frame = graph->render_bgra_frame(c.output);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(closest_frame(*frame, *c.source), c.shown) << "output frame " << c.output;
        EXPECT_LT(difference(*frame, (*c.source)[c.shown]).mean, 3.0) << "output frame " << c.output;
    }
}

// Clips of one file on a video-only track share a producer; a later clip
// that uses less of the file must not cut an earlier one short.
TEST(CompiledTimeline, ASharedProducerServesEveryClipsRange) {
    const auto source = ffmpeg_frames(pattern_clip(), 320, 180);
    ASSERT_EQ(source.size(), 75u);
    TimelineSpec spec;
    spec.profile = small_profile();
    TrackSpec track;
    track.kind = TrackKind::VideoOnly;
    ClipSpec late = media_clip(0, 10, pattern_clip().string());
    late.source_in = 50;
    ClipSpec early = media_clip(10, 10, pattern_clip().string());
    early.source_in = 2;
    track.clips = {late, early};
    spec.tracks.push_back(track);
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    ASSERT_TRUE(graph) << graph.error().message();
    for (const auto& [output, expected] : {std::pair<std::uint32_t, std::size_t>{0, 50}, {9, 59}, {12, 4}}) {
        auto frame = graph->render_bgra_frame(output);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(closest_frame(*frame, source), expected) << "output frame " << output;
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline

namespace tavik::mlt::timeline {
namespace {

TEST(CompiledTimeline, ProducerCacheSizeIsAPositiveDecimalElse64) {
    const struct {
        const char* value;
        int size;
    } cases[] = {{nullptr, 64}, {"", 64}, {"0", 64}, {"-3", 64}, {"+12", 12}, {"12", 12}, {"12 ", 64},
                 {"twelve", 64}, {"2147483648", 64}, {"+", 64}, {"1\xff", 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(producer_cache_size(c.value), c.size) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
