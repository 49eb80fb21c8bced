// How HTML graphic clips reach a compile: the plan's choice of clips, the
// bake rate of slow motion, and the live source of previews.

#include "mlt_engine/compiler/html_graphics_live.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "compile_fixtures.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::html_graphics_live {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

types::AnimatableValue<double> fixed(double v) { return types::Static<double>{v}; }
types::AnimatableValue<double> keyed(std::vector<double> values) {
    types::Animated<double> a;
    for (std::size_t i = 0; i < values.size(); ++i) a.keyframes.push_back({types::Time{std::int64_t(i), 1}, values[i], {}});
    return a;
}

TEST(BakeRate, SlowMotionBakesMoreFrames) {
    const struct {
        types::AnimatableValue<double> speed;
        std::uint32_t num, den;
        BakeRate rate;
    } cases[] = {
        {fixed(0.5), 30, 1, {60, 1}},
        {fixed(0.05), 30, 1, {300, 1}},  // counts as 0.1
        {fixed(1), 30, 1, {30, 1}},
        {fixed(2), 30, 1, {30, 1}},
        {fixed(0.5), 30000, 1001, {60000, 1001}},
        {fixed(std::nan("")), 30, 1, {30, 1}},
        {fixed(0), 30, 1, {30, 1}},
        {keyed({1.5, 0.25}), 30, 1, {120, 1}},
        {keyed({1.5, 2}), 30, 1, {30, 1}},
        {keyed({}), 25, 1, {25, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(bake_rate(c.speed, c.num, c.den), c.rate);
}

class GraphicPlan : public ::testing::Test {
protected:
    test::ScratchDir scratch{"graphic-live"};
    types::Sequence sequence = fx::sequence();
    std::vector<types::MediaItem> media;
    void SetUp() override {
        const fs::path document = scratch.path() / "g" / "index.html";
        fs::create_directories(document.parent_path());
        std::ofstream(document) << "<div data-composition-id='c' data-width='640' data-height='360' "
                                   "data-duration='2'></div>";
        types::MediaItem g;
        g.id = fx::id(7);
        g.file_path = document.string();
        g.file_name = "Card";
        g.media_info.codec_video = "html-composition";
        g.media_info.duration = 2;
        media.push_back(g);
        auto track = fx::track(types::TrackType::Video);
        for (int n : {1, 2}) {
            types::clip::Clip clip;
            clip.id = fx::id(n);
            clip.media_ref = g.id;
            clip.timeline_out = {2, 1};
            clip.speed = fixed(1);
            clip.is_enabled = n == 1;
            track.clips.push_back(clip);
        }
        sequence.tracks.push_back(track);
        // A matte above the graphic: the preview cannot draw it live on top.
        auto above = fx::track(types::TrackType::Video, 101);
        above.clips.push_back(fx::matte(9, {0, 1}, {2, 1}));
        sequence.tracks.push_back(above);
    }
};

TEST_F(GraphicPlan, InteractiveWithoutRendererIsEmpty) {
    EXPECT_TRUE(plan(sequence, media, 0).empty());
    EXPECT_TRUE(plan(sequence, media, kNested).empty());
}

TEST_F(GraphicPlan, EnabledGraphicClipsWithTheirDocument) {
    for (std::uint32_t flags : {kNonInteractive, kRendererInstalled, kRendererInstalled | kNested}) {
        const LivePlan p = plan(sequence, media, flags);
        ASSERT_EQ(p.size(), 1u) << flags;
        EXPECT_EQ(p.at(fx::id(1)).document, media[0].file_path);
        EXPECT_FALSE(p.at(fx::id(1)).state);
    }
    // Uncovered, the graphic is the program overlay's in an interactive
    // top-level compile; exports and nested compiles still draw it.
    sequence.tracks.pop_back();
    EXPECT_TRUE(plan(sequence, media, kRendererInstalled).empty());
    EXPECT_EQ(plan(sequence, media, kRendererInstalled | kNested).size(), 1u);
    EXPECT_EQ(plan(sequence, media, kNonInteractive).size(), 1u);
}

TEST_F(GraphicPlan, PreviewDrawsThroughTheHostFramesAtTheGraphicsSize) {
    const auto request = plan(sequence, media, kRendererInstalled).at(fx::id(1));
    RenderContext context;
    context.frame_rate_num = 30;
    auto prepared = prepare(media[0], request, fixed(1), context);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(*prepared);
    const auto& p = **prepared;
    EXPECT_EQ(p.media.media_info.width, 640u);
    EXPECT_EQ(p.media.media_info.height, 360u);
    EXPECT_EQ(p.media.media_info.codec_video, "png");
    EXPECT_FALSE(p.media.media_info.has_audio);
    ASSERT_TRUE(p.source);
    const auto* frames = p.source->as<mlt::timeline::clip_source::HostFrames>();
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->width, 640u);
    EXPECT_EQ(frames->request, *request.to_json());
    EXPECT_NE(frames->request.find("\"clip_id\":\"" + fx::id(1).to_string() + "\""), std::string::npos);

    // No request: left out; an unreadable graphic: the default size.
    auto none = prepare(media[0], std::nullopt, fixed(1), context);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    types::MediaItem gone = media[0];
    gone.file_path = (scratch.path() / "nothing.html").string();
    auto fallback = prepare(gone, request, fixed(1), context);
    ASSERT_TRUE(fallback && *fallback);
    EXPECT_EQ((*fallback)->media.media_info.width, 1920u);
    EXPECT_EQ((*fallback)->media.media_info.height, 1080u);
}

// A live graphic is placed through a transform whatever its size, also when
// its frames already have the display size, where a media file used as it
// is gets none.
TEST_F(GraphicPlan, LiveGraphicAlwaysHasATransform) {
    RenderContext render;
    render.sequence_id = sequence.id;
    render.frame_rate_num = 30;
    render.frame_rate_den = 1;
    render.sample_rate = 48000;
    render.duration_frames = 60;
    render.sequence_width = render.display_width = render.profile_width = 1920;
    render.sequence_height = render.display_height = render.profile_height = 1080;
    mlt::timeline::SequenceProfile profile;
    profile.width = 1920;
    profile.height = 1080;
    profile.frame_rate_num = 30;
    profile.frame_rate_den = 1;
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{640, 360}}) {
        std::ofstream(media[0].file_path) << "<div data-composition-id='c' data-width='" << width
                                          << "' data-height='" << height << "' data-duration='2'></div>";
        const LivePlan live = plan(sequence, media, kRendererInstalled);
        MediaMap pool;
        pool[media[0].id] = &media[0];
        const auto& track = sequence.tracks[0];
        const TrackCompileContext context{{}, media, nullptr, track, pool, profile, render, {}, false, &live};
        const auto& clip = *track.clips[0].get_if<types::clip::Clip>();
        const auto compiled = compile_graphic_clip(context, mlt::timeline::TrackKind::VideoOnly, clip);
        ASSERT_TRUE(compiled) << compiled.error().message();
        ASSERT_TRUE(*compiled) << width;
        const auto& placed = **compiled;
        ASSERT_TRUE(placed.source.is<mlt::timeline::clip_source::HostFrames>()) << width;
        EXPECT_EQ(placed.source.as<mlt::timeline::clip_source::HostFrames>()->width, static_cast<std::uint32_t>(width));
        ASSERT_TRUE(placed.transform) << width << "x" << height;
        EXPECT_EQ(placed.transform->blend_mode, 0u);
        EXPECT_TRUE(placed.transform->points.empty()) << "a static placement";
        EXPECT_GT(placed.transform->source_width, 0u);
    }
}

TEST_F(GraphicPlan, BadStateIsABakeError) {
    html_composition_layout::GraphicRequest request{fx::id(1), media[0].file_path, "{not json"};
    RenderContext context;
    auto prepared = prepare(media[0], request, fixed(1), context);
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().is<compile_error_kind::GraphicsBake>());
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::html_graphics_live
