// The frame requests, retarget, spatial cuts, source frames and thumbnail
// batches on live MLT graphs of clips ffmpeg made at test time.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/session/frame_request.hpp"
#include "mlt_engine/session/retarget.hpp"
#include "mlt_engine/session/source_frame.hpp"
#include "mlt_engine/session/spatial_cut.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "mlt_engine/source_spec.hpp"
#include "src/mlt_engine/session/sequence_id.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"
#include "tests/tavik-mlt/timeline/graph_harness.hpp"

namespace tavik::mlt_engine::session {
namespace {

namespace tl = mlt::timeline;
using tl::testing::identity_transform;
using tl::testing::media_clip;
using tl::testing::difference;

// The pattern with a half-size overlay of the second clip above it.
tl::TimelineSpec program_spec() {
    tl::TimelineSpec spec;
    spec.profile = tl::testing::hd_profile();
    spec.profile.width = 320;
    spec.profile.height = 180;
    tl::TrackSpec media;
    tl::ClipSpec clip = media_clip(0, 40, tl::testing::pattern_clip().string());
    clip.transform = identity_transform(320, 180);
    media.clips.push_back(clip);
    spec.tracks.push_back(media);
    tl::TrackSpec overlay;
    overlay.kind = tl::TrackKind::VideoOnly;
    tl::ClipSpec second = media_clip(5, 10, tl::testing::second_clip().string());
    second.transform = identity_transform(320, 180);
    second.transform->scale_x = 0.5;
    second.transform->scale_y = 0.5;
    overlay.clips.push_back(second);
    spec.tracks.push_back(overlay);
    return spec;
}

tl::CompiledTimeline compiled(const tl::TimelineSpec& spec) {
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    return std::move(*graph);
}

CachedGraphs cached_program(std::uint64_t revision = 1, compiler::MltCompileOptions options = {}) {
    CachedGraphs graphs;
    const auto spec = program_spec();
    graphs.emplace(kSequence, CachedGraph{compiled(spec), spec, options, revision, revision, utils::Uuid::v4(), {}});
    return graphs;
}

std::vector<std::uint8_t> rgba_of(const tl::BgraFrame& frame) {
    std::vector<std::uint8_t> rgba(frame.bytes.bytes().begin(), frame.bytes.bytes().end());
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

const tl::BgraFrame& cpu(const preview::RenderedFrame& frame) { return std::get<tl::BgraFrame>(frame); }

TEST(GraphFrameRequests, FramesByIndexAndAtSeconds) {
    auto graphs = cached_program();
    CachedGraph& cached = graphs.at(kSequence);

    const auto full = render_frame_at_index(cached, 10, CpuTarget{}, nullptr);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(cpu(*full).frame, 10u);
    EXPECT_EQ(cpu(*full).width, 320u);
    const auto small = render_frame_at_index(cached, 10, CpuTarget{FrameSize{64, 36}}, nullptr);
    ASSERT_TRUE(small);
    EXPECT_EQ(cpu(*small).width, 64u);
    EXPECT_EQ(cpu(*small).height, 36u);

    // Aborted through its flag: Cancelled, not Render.
    const auto aborted =
        render_frame_at_index(cached, 10, CpuTarget{}, std::make_shared<std::atomic<bool>>(true));
    ASSERT_FALSE(aborted);
    EXPECT_TRUE(aborted.error().is<session_error::Cancelled>());

    SecondsRequest request;
    request.sequence_id = kSequence;
    request.revision = 1;
    request.seconds = 0.41;
    const auto at = render_frame_at_seconds(graphs, request);
    ASSERT_TRUE(at) << at.error().message();
    EXPECT_EQ(at->index, 10u);
    ASSERT_TRUE(at->frame);
    EXPECT_EQ(difference(cpu(*at->frame), rgba_of(cpu(*full))).max, 0);

    // Still inside the frame delivered last: nothing is rendered.
    request.skip_if_unchanged_from = 10;
    request.seconds = 0.43;
    const auto skipped = render_frame_at_seconds(graphs, request);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->index, 10u);
    EXPECT_FALSE(skipped->frame);

    // A present target without a flag gives a CPU frame; with one, the
    // frame goes to the target.
    request.skip_if_unchanged_from.reset();
    int presented = 0;
    auto surface = std::make_shared<const preview::GpuPresentTarget::Surface>(
        [&presented](const tl::BgraFrame&) { ++presented; });
    request.present = preview::GpuPresentTarget{surface, 32, 18};
    const auto plain = render_frame_at_seconds(graphs, request);
    ASSERT_TRUE(plain && plain->frame);
    EXPECT_TRUE(std::holds_alternative<tl::BgraFrame>(*plain->frame));
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    const auto gpu = render_frame_at_seconds(graphs, request);
    ASSERT_TRUE(gpu && gpu->frame);
    ASSERT_TRUE(std::holds_alternative<preview::GpuResidentFrame>(*gpu->frame));
    EXPECT_EQ(std::get<preview::GpuResidentFrame>(*gpu->frame).width, 32u);
    EXPECT_EQ(presented, 1);
}

TEST(GraphFrameRequests, AtSecondsChecksTheGraphItNames) {
    compiler::MltCompileOptions divided;
    divided.preview_divisor = 2;
    auto graphs = cached_program(3, divided);
    SecondsRequest request;
    request.sequence_id = utils::Uuid::v4();
    request.revision = 3;
    request.options = divided;
    EXPECT_TRUE(render_frame_at_seconds(graphs, request).error().is<session_error::GraphNotFound>());
    request.sequence_id = kSequence;
    request.revision = 4;
    const auto stale = render_frame_at_seconds(graphs, request);
    ASSERT_FALSE(stale);
    ASSERT_TRUE(stale.error().is<session_error::StaleGraph>());
    EXPECT_EQ(stale.error().as<session_error::StaleGraph>()->compiled, 3u);
    request.revision = 3;
    request.options = compiler::MltCompileOptions{};
    EXPECT_TRUE(render_frame_at_seconds(graphs, request).error().is<session_error::StaleGraphOptions>());
    // Any options skip the check.
    request.options = GraphOptions::any();
    EXPECT_TRUE(render_frame_at_seconds(graphs, request));
}

TEST(RetargetGraph, TransformEditsKeepTheGraphIdentityAndMovedClipsRenewIt) {
    auto graphs = cached_program(1);
    const auto first_id = graphs.at(kSequence).graph_id;

    // Unchanged: the new revision, the same identity, no physical change.
    auto unchanged = retarget_graph(graphs, kSequence, 2, {}, program_spec());
    ASSERT_TRUE(std::holds_alternative<retarget::Retargeted>(unchanged));
    const auto& same = std::get<retarget::Retargeted>(unchanged);
    EXPECT_FALSE(same.new_identity);
    EXPECT_EQ(same.status.graph_id, first_id);
    EXPECT_EQ(same.status.revision, 2u);
    EXPECT_EQ(same.status.physical_revision, 1u);

    // A transform edit is made in place under the same identity.
    auto moved_overlay = program_spec();
    moved_overlay.tracks[1].clips[0].transform->translate_x = 0.25;
    auto transformed = retarget_graph(graphs, kSequence, 3, {}, moved_overlay);
    ASSERT_TRUE(std::holds_alternative<retarget::Retargeted>(transformed));
    EXPECT_EQ(std::get<retarget::Retargeted>(transformed).status.graph_id, first_id);
    EXPECT_EQ(std::get<retarget::Retargeted>(transformed).status.physical_revision, 3u);
    EXPECT_EQ(graphs.at(kSequence).spec, moved_overlay);
    // It renders what a fresh graph of the edit renders.
    auto fresh = compiled(moved_overlay);
    const auto live_frame = graphs.at(kSequence).graph.render_bgra_frame(7);
    const auto fresh_frame = fresh.render_bgra_frame(7);
    ASSERT_TRUE(live_frame && fresh_frame);
    EXPECT_LE(difference(*live_frame, rgba_of(*fresh_frame)).mean, 0.01);

    // Moving the clip in time renews the identity: old frames are stale.
    auto slid = moved_overlay;
    slid.tracks[1].clips[0].timeline_start = 20;
    auto timing = retarget_graph(graphs, kSequence, 4, {}, slid);
    ASSERT_TRUE(std::holds_alternative<retarget::Retargeted>(timing));
    EXPECT_TRUE(std::get<retarget::Retargeted>(timing).new_identity);
    EXPECT_NE(std::get<retarget::Retargeted>(timing).status.graph_id, first_id);
    EXPECT_EQ(std::get<retarget::Retargeted>(timing).status.revision, 4u);
}

TEST(RetargetGraph, OnlyNewerRevisionsWithEqualOptionsApply) {
    auto graphs = cached_program(5);
    auto edited = program_spec();
    edited.tracks[1].clips[0].transform->translate_x = 0.1;
    // Not newer.
    for (const std::uint64_t revision : {4u, 5u}) {
        auto outcome = retarget_graph(graphs, kSequence, revision, {}, edited);
        ASSERT_TRUE(std::holds_alternative<retarget::NotApplicable>(outcome));
        EXPECT_EQ(std::get<retarget::NotApplicable>(outcome).spec, edited);  // handed back
    }
    compiler::MltCompileOptions divided;
    divided.preview_divisor = 2;
    EXPECT_TRUE(std::holds_alternative<retarget::NotApplicable>(retarget_graph(graphs, kSequence, 6, divided, edited)));
    EXPECT_TRUE(std::holds_alternative<retarget::NotApplicable>(
        retarget_graph(graphs, utils::Uuid::v4(), 6, {}, edited)));
    // A change no in-place step can make leaves the graph as it was.
    auto rotated = program_spec();
    rotated.tracks[1].clips[0].transform->rotation_degrees = 15;
    EXPECT_TRUE(std::holds_alternative<retarget::NotApplicable>(retarget_graph(graphs, kSequence, 6, {}, rotated)));
    EXPECT_EQ(graphs.at(kSequence).revision, 5u);
    EXPECT_EQ(graphs.at(kSequence).spec, program_spec());
}

TEST(SpatialCut, PlatesMatchRendersOfTheirOwnLayers) {
    auto graphs = cached_program();
    CachedGraph& cached = graphs.at(kSequence);
    const auto program = program_spec();
    auto below = program;
    below.tracks.pop_back();
    auto above = program;
    above.tracks.erase(above.tracks.begin());
    auto layer = above;
    layer.tracks[0].clips[0].transform.reset();
    SpatialCutRequest request{below, above, layer};

    auto cut = cut_spatial_sources(cached, 8, request);
    ASSERT_TRUE(cut) << cut.error().message();
    ASSERT_TRUE(cut->below && cut->above && cut->isolated);
    // The below plate is the program without the dragged layer.
    auto below_alone = compiled(*request.below);
    const auto below_reference = below_alone.render_bgra_frame(8);
    ASSERT_TRUE(below_reference);
    EXPECT_LE(difference(*cut->below, rgba_of(*below_reference)).mean, 0.5);
    // The isolated frame is the layer alone, unscaled.
    auto alone = *request.isolated;
    alone.tracks[0].clips[0].transform = identity_transform(320, 180);
    auto alone_graph = compiled(alone);
    const auto isolated_reference = alone_graph.render_bgra_frame(8);
    ASSERT_TRUE(isolated_reference);
    EXPECT_LE(difference(*cut->isolated, rgba_of(*isolated_reference)).mean, 0.5);
    // Transparent around the half-size layer on the above plate.
    EXPECT_EQ(cut->above->bytes.bytes()[3], 0);
}

TEST(SpatialCut, AMismatchedSideRendersNeitherPlate) {
    auto graphs = cached_program();
    CachedGraph& cached = graphs.at(kSequence);
    const auto program = program_spec();
    SpatialCutRequest request;
    request.below = program;
    std::swap(request.below->tracks[0], request.below->tracks[1]);  // not the program's order
    request.above = program;
    request.above->tracks.erase(request.above->tracks.begin());  // matches
    auto cut = cut_spatial_sources(cached, 8, request);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->below || cut->above || cut->isolated);

    SpatialCutRequest isolated_only;
    isolated_only.isolated = program;
    isolated_only.isolated->tracks.erase(isolated_only.isolated->tracks.begin());
    isolated_only.isolated->tracks[0].clips[0].transform.reset();
    auto only = cut_spatial_sources(cached, 8, isolated_only);
    ASSERT_TRUE(only);
    EXPECT_FALSE(only->below || only->above);
    EXPECT_TRUE(only->isolated);
}

// 2 s at 25 fps, every tenth frame a keyframe.
const std::filesystem::path& source_clip() {
    static const auto path = mlt::test::make_media(
        "session_source.mp4", "-f lavfi -i testsrc=size=160x90:rate=25 -t 2 -c:v libx264 -g 10 -pix_fmt yuv420p");
    return path;
}

TEST(RenderSourceFrame, ShowsThePresentationTimeAtOrBeforeAndReportsTheNominalFrame) {
    auto media = test::probe_media_item(source_clip());
    ASSERT_TRUE(media);
    auto spec = build_source_timeline_spec_at_rate(*media, 25.0);
    ASSERT_TRUE(spec) << spec.error().to_string();
    auto graph = compiled(*spec);
    std::vector<std::uint32_t> times;
    for (const auto& packet : mlt::test::ffprobe_video_packets(source_clip())) times.push_back(packet.ms);
    ASSERT_GE(times.size(), 40u);
    auto index = PresentationTimeIndex::from_milliseconds(times);
    ASSERT_TRUE(index);
    const std::uint32_t duration = graph.duration();
    SourceFrameState source{graph, 25, 1, duration, std::make_shared<PresentationTimeIndex>(*index)};

    // 0.43 s lies between the presentation times 0.40 and 0.44: frame 10 shows.
    const auto between = render_source_frame(source, 0.43);
    ASSERT_TRUE(between) << between.error().message();
    EXPECT_EQ(between->frame, 11u);  // nominal: 10.75 rounds to 11
    const auto at_ten = graph.render_bgra_frame(10);
    ASSERT_TRUE(at_ten);
    EXPECT_EQ(difference(*between, rgba_of(*at_ten)).max, 0);

    const auto past_end = render_source_frame(source, 60.0);
    ASSERT_TRUE(past_end);
    EXPECT_EQ(past_end->frame, duration - 1);
}

TEST(ThumbnailBatch, EveryTimeIsItsOwnOperationAndAFailureEndsTheBatch) {
    auto media = test::probe_media_item(source_clip());
    ASSERT_TRUE(media);
    auto spec = build_source_timeline_spec_at_rate(*media, 25.0);
    ASSERT_TRUE(spec);
    auto graph = compiled(*spec);
    std::vector<std::uint32_t> keyframes;
    for (const auto& packet : mlt::test::ffprobe_video_packets(source_clip())) {
        if (packet.keyframe) keyframes.push_back(packet.ms);
    }
    ASSERT_GE(keyframes.size(), 2u);  // 0 and 400 ms

    MltDiagnostics diagnostics;
    const std::vector<double> times = {0.2, 1.5};
    ThumbnailBatch batch;
    batch.times = times;
    batch.keyframes = std::span<const std::uint32_t>(keyframes);
    batch.frame_rate = 25.0;
    batch.graph = &graph;
    batch.size = FrameSize{80, 45};
    batch.snap_label = "keyframe";
    // 1.5 s renders two frames after the keyframe at 1.2 s.
    EXPECT_NEAR(thumbnail_render_time(batch, 1.5), 1.28, 1e-9);
    const auto frames = render_frames(batch, diagnostics);
    ASSERT_TRUE(frames) << frames.error().message();
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].width, 80u);

    const std::vector<double> failing = {0.2, 0.4, std::nan(""), 0.8};
    batch.times = failing;
    batch.keyframes.reset();
    const auto failed = render_frames(batch, diagnostics);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "invalidTimeline");
    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    // Two, then three operations; the fourth time was never rendered.
    EXPECT_EQ(snapshot.sessions[0].requests, 5u);
    EXPECT_EQ(snapshot.sessions[0].frame_timing.count, 5u);
    EXPECT_EQ(snapshot.sessions[0].errors, 1u);
}

}  // namespace
}  // namespace tavik::mlt_engine::session
