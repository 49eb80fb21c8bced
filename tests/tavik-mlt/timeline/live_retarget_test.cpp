#include <gtest/gtest.h>

#include "tavik-mlt/timeline/split_plates.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt::timeline {
namespace {

using namespace testing;
namespace vf = video_filter;

TimelineSpec base_spec() {
    TimelineSpec spec;
    spec.profile = hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    TrackSpec media;
    ClipSpec clip = media_clip(0, 40, pattern_clip().string());
    vf::BasicColor colour;
    colour.saturation = 1.0;
    clip.video_filters.push_back(colour);
    clip.transform = identity_transform(320, 180);
    media.clips.push_back(clip);
    spec.tracks.push_back(media);
    TrackSpec overlay;
    overlay.kind = TrackKind::VideoOnly;
    ClipSpec second = media_clip(5, 10, second_clip().string());
    second.transform = identity_transform(320, 180);
    second.transform->scale_x = 0.5;
    second.transform->scale_y = 0.5;
    overlay.clips.push_back(second);
    spec.tracks.push_back(overlay);
    return spec;
}

CompiledTimeline compiled(const TimelineSpec& spec) {
    auto graph = CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    return std::move(*graph);
}

// The retargeted graph renders what a fresh compile of the new contract does.
void expect_renders_like_fresh(CompiledTimeline& live, const TimelineSpec& spec,
                               std::initializer_list<std::uint32_t> frames) {
    CompiledTimeline fresh = compiled(spec);
    for (const std::uint32_t frame : frames) {
        auto a = live.render_bgra_frame(frame);
        auto b = fresh.render_bgra_frame(frame);
        ASSERT_TRUE(a && b) << frame;
        const auto& bytes = b->bytes.bytes();
        const std::vector<std::uint8_t> rgba_of_b = [&] {
            std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
            for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
            return out;
        }();
        EXPECT_LE(difference(*a, rgba_of_b).mean, 0.01) << "frame " << frame;
    }
}

TEST(LiveRetarget, ColourValuesChangeInPlace) {
    const TimelineSpec old_spec = base_spec();
    CompiledTimeline graph = compiled(old_spec);
    EXPECT_EQ(graph.retarget_color_filters(old_spec, old_spec).value(), true);

    TimelineSpec grey = old_spec;
    std::get<vf::BasicColor>(grey.tracks[0].clips[0].video_filters[0].kind).saturation = 0;
    ASSERT_EQ(graph.retarget_color_filters(old_spec, grey).value(), true);
    expect_renders_like_fresh(graph, grey, {2, 8});

    TimelineSpec curved = grey;
    std::get<vf::BasicColor>(curved.tracks[0].clips[0].video_filters[0].kind).saturation.curve =
        curve({{0, 1, 1}});
    EXPECT_EQ(graph.retarget_color_filters(grey, curved).value(), false);
    TimelineSpec levels = grey;
    levels.tracks[0].clips[0].video_filters.push_back(vf::Levels{});
    EXPECT_EQ(graph.retarget_color_filters(grey, levels).value(), false);
    TimelineSpec broken = grey;
    std::get<vf::BasicColor>(broken.tracks[0].clips[0].video_filters[0].kind).saturation = 5;
    EXPECT_EQ(graph.retarget_color_filters(grey, broken).error().message(),
              "invalid timeline: track 0 clip 0 video filter 0 has invalid Basic Color parameters");
}

TEST(LiveRetarget, StaticPlacementsChangeInPlace) {
    const TimelineSpec old_spec = base_spec();
    CompiledTimeline graph = compiled(old_spec);
    TimelineSpec moved = old_spec;
    moved.tracks[1].clips[0].transform->translate_x = 0.25;
    moved.tracks[1].clips[0].transform->scale_y = 0.8;
    ASSERT_EQ(graph.retarget_transforms(old_spec, moved).value(), true);
    expect_renders_like_fresh(graph, moved, {7});

    // A rotation takes the clip off the planar compositing path.
    TimelineSpec rotated = moved;
    rotated.tracks[1].clips[0].transform->rotation_degrees = 15;
    EXPECT_EQ(graph.retarget_transforms(moved, rotated).value(), false);

    TimelineSpec keyframed = moved;
    VideoTransformPoint start;
    static_cast<VideoTransformValues&>(start) = *keyframed.tracks[1].clips[0].transform;
    keyframed.tracks[1].clips[0].transform->points = {start};
    keyframed.tracks[1].clips[0].transform->scale_x = 0.6;
    keyframed.tracks[1].clips[0].transform->points[0].scale_x = 0.6;
    EXPECT_EQ(graph.retarget_transforms(moved, keyframed).value(), false);
}

TEST(LiveRetarget, ClipsSlideOnVideoOnlyTracks) {
    const TimelineSpec old_spec = base_spec();
    CompiledTimeline graph = compiled(old_spec);
    TimelineSpec slid = old_spec;
    slid.tracks[1].clips[0].timeline_start = 20;
    ASSERT_EQ(graph.retarget_timeline_positions(old_spec, slid).value(), true);
    expect_renders_like_fresh(graph, slid, {7, 25});

    // Past the end of the sequence: the background is rebuilt longer.
    TimelineSpec longer = slid;
    longer.tracks[1].clips[0].timeline_start = 45;
    ASSERT_EQ(graph.retarget_timeline_positions(slid, longer).value(), true);
    EXPECT_EQ(graph.duration(), 55u);
    expect_renders_like_fresh(graph, longer, {50, 54});

    // Sound, or a clip that is not plain, needs a recompile.
    TimelineSpec audio_slide = longer;
    audio_slide.tracks[0].clips[0].timeline_start = 3;
    EXPECT_EQ(graph.retarget_timeline_positions(longer, audio_slide).value(), false);
}

TEST(SplitPlates, MasksFollowTheLayerTracksInOrder) {
    const TimelineSpec compiled_spec = base_spec();
    TimelineSpec layer = compiled_spec;
    layer.tracks.erase(layer.tracks.begin());
    EXPECT_EQ(split_plates::plate_track_mask(compiled_spec, layer, 3), (split_plates::TrackMask{false, true}));
    TimelineSpec reversed = compiled_spec;
    std::swap(reversed.tracks[0], reversed.tracks[1]);
    EXPECT_FALSE(split_plates::plate_track_mask(compiled_spec, reversed, 3));
    TimelineSpec louder = layer;
    louder.master_volume = 0.5;
    EXPECT_FALSE(split_plates::plate_track_mask(compiled_spec, louder, 3));

    CompiledTimeline graph = compiled(compiled_spec);
    const auto before = graph.render_bgra_frame(8);
    auto plates = graph.render_split_plates(compiled_spec, 8, split_plates::TrackMask{true, false},
                                            split_plates::TrackMask{false, true});
    ASSERT_TRUE(plates) << plates.error().message();
    ASSERT_TRUE(plates->below && plates->above);
    // Above: only the half-size overlay over a transparent background.
    EXPECT_EQ(plates->above->bytes.bytes()[3], 0);
    EXPECT_EQ(plates->below->bytes.bytes()[3], 255);
    const std::size_t centre = (90 * 320 + 160) * 4;
    EXPECT_EQ(plates->above->bytes.bytes()[centre + 3], 255);
    // The graph is as it was.
    const auto after = graph.render_bgra_frame(8);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(std::equal(before->bytes.bytes().begin(), before->bytes.bytes().end(),
                           after->bytes.bytes().begin()));

    auto none = graph.render_split_plates(compiled_spec, 8, std::nullopt, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->below || none->above);
    EXPECT_EQ(graph.render_split_plates(compiled_spec, 8, split_plates::TrackMask{true}, std::nullopt)
                  .error()
                  .message(),
              "invalid timeline: plate track masks do not match the compiled graph");
}

TEST(SplitPlates, IsolatedLayerRendersAloneAndRestoresTheGraph) {
    const TimelineSpec compiled_spec = base_spec();
    CompiledTimeline graph = compiled(compiled_spec);
    TimelineSpec layer = compiled_spec;
    layer.tracks.erase(layer.tracks.begin());
    layer.tracks[0].clips[0].transform.reset();  // the layer alone, unscaled
    const auto before = graph.render_bgra_frame(8);
    auto isolated = graph.render_isolated(compiled_spec, layer, 8);
    ASSERT_TRUE(isolated) << isolated.error().message();
    ASSERT_TRUE(*isolated);
    // Unscaled, the second clip fills the frame; the media track is hidden.
    TimelineSpec alone = layer;
    alone.tracks[0].clips[0].transform = identity_transform(320, 180);
    CompiledTimeline reference = compiled(alone);
    const auto expected = reference.render_bgra_frame(8);
    ASSERT_TRUE(expected);
    std::vector<std::uint8_t> rgba(expected->bytes.bytes().begin(), expected->bytes.bytes().end());
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    EXPECT_LE(difference(**isolated, rgba).mean, 0.01);
    const auto after = graph.render_bgra_frame(8);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(std::equal(before->bytes.bytes().begin(), before->bytes.bytes().end(),
                           after->bytes.bytes().begin()));

    TimelineSpec other_aspect = layer;
    other_aspect.profile.width = 200;
    EXPECT_FALSE(split_plates::isolated_in(compiled_spec, other_aspect, 8, 320, 100));
    EXPECT_FALSE(graph.render_isolated(compiled_spec, other_aspect, 8).value());
}

}  // namespace
}  // namespace tavik::mlt::timeline
