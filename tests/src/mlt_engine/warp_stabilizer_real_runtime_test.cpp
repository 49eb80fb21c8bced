// The stabiliser end to end on the real runtime: a test pattern shaken by
// cropping at sinusoidal offsets is analysed by the coordinator through the
// module's engine, the ready table is rendered with the clip, and the motion
// left in the render, measured by the same estimator, is compared with the
// motion of the shaken input.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/warp_stabilizer.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "tavik-mlt/warp_analysis.hpp"
#include "tavik-mlt/warp_source_analysis.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine {
namespace {

namespace tl = mlt::timeline;
using warp_stabilizer::canonical_f64_bits;
using State = WarpStabilizerAnalysisStatus::State;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr std::uint32_t kFrames = 50;

// testsrc2 blended half and half with a still texture of crossed sines
// (testsrc2 alone is mostly flat colour and moving parts, which give a block
// tracker little to hold on to), 720x420, seen through a 640x360 window
// moving on two sinusoids: a camera shaking by up to about 4 pixels from
// frame to frame on either axis.
const std::filesystem::path& shaken_clip() {
    static const auto file = mlt::test::make_media(
        "shaken-640.mp4",
        "-f lavfi -i testsrc2=size=720x420:rate=25:duration=2 -f lavfi -i "
        "\"nullsrc=s=720x420:r=25:d=2,geq=lum='128+60*sin(X/7)*cos(Y/5)+50*sin((X+2*Y)/11)':cb=128:cr=128\" "
        "-filter_complex \"[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]blend=all_mode=average,"
        "crop=w=640:h=360:x='40+6*sin(2*PI*n/9)':y='30+5*sin(2*PI*n/7)'\" "
        "-c:v libx264 -g 1 -crf 10 -pix_fmt yuv420p");
    return file;
}

warp_stabilizer::WarpStabilizerAnalysisRequest shaken_request(std::uint32_t method) {
    warp_stabilizer::WarpStabilizerAnalysisRequest r;
    r.algorithm_version = 3;
    r.sequence_id = utils::Uuid::v4();
    r.clip_id = utils::Uuid::v4();
    r.effect_id = utils::Uuid::v4();
    r.media_id = utils::Uuid::v4();
    r.source_path = shaken_clip().string();
    r.source_width = r.sequence_width = kWidth;
    r.source_height = r.sequence_height = kHeight;
    r.source_fps_bits = canonical_f64_bits(25.0);
    r.source_duration_bits = canonical_f64_bits(2.0);
    r.fps_num = 25;
    r.fps_den = 1;
    r.clip_duration = kFrames;
    r.playback_rate_bits = canonical_f64_bits(1.0);
    r.effect_duration = kFrames;
    r.method = method;
    r.smoothness_bits = canonical_f64_bits(50.0);
    return r;
}

// The mean frame-to-frame displacement of a graph's frames, in pixels.
double mean_motion(const mlt::WarpStabilizerMotionEngine& engine, tl::CompiledTimeline& graph) {
    std::vector<std::uint8_t> previous;
    double total = 0;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        auto frame = graph.render_bgra_frame(f);
        EXPECT_TRUE(frame) << frame.error().message();
        if (!frame) return -1;
        auto luma = mlt::bgra_to_luma(*frame, {kWidth, kHeight});
        EXPECT_TRUE(luma);
        if (f > 0) {
            auto pair = engine.estimate_pair(*mlt::WarpLumaFrame::tightly_packed(previous, kWidth, kHeight),
                                             *mlt::WarpLumaFrame::tightly_packed(*luma, kWidth, kHeight),
                                             mlt::WarpStabilizerMethod::Translation);
            EXPECT_TRUE(pair);
            total += std::hypot(pair->matrix[2] * kWidth, pair->matrix[5] * kHeight);
        }
        previous = std::move(*luma);
    }
    return total / (kFrames - 1);
}

tl::TimelineSpec clip_alone(std::optional<tl::WarpStabilizerTable> table) {
    tl::TimelineSpec spec;
    spec.profile = {kWidth, kHeight, 25, 1, 1, 1, kWidth, kHeight, 709};
    spec.explicit_duration = kFrames;
    tl::ClipSpec clip;
    clip.source = tl::clip_source::MediaFile{shaken_clip()};
    clip.duration = kFrames;
    if (table) clip.video_filters.push_back(tl::video_filter::WarpStabilizer{*table});
    tl::TrackSpec track;
    track.kind = tl::TrackKind::VideoOnly;
    track.clips.push_back(std::move(clip));
    spec.tracks.push_back(std::move(track));
    return spec;
}

TEST(WarpStabilizerEndToEnd, StartsOnTheRealRuntimeWithItsFolder) {
    test::ScratchDir scratch("warp-start");
    auto coordinator = WarpStabilizerAnalysisCoordinator::start(mlt::test::real_runtime(), scratch.path());
    ASSERT_TRUE(coordinator) << coordinator.error().message();
    EXPECT_EQ((*coordinator)->cache_dir(), scratch.path());
}

TEST(WarpStabilizerEndToEnd, AnalysesTheShakenClipAndItsRenderKeepsAFifthOfTheMotion) {
    const auto& runtime = mlt::test::real_runtime();
    test::ScratchDir scratch("warp-end-to-end");
    auto coordinator = WarpStabilizerAnalysisCoordinator::start(runtime, scratch.path() / "cache");
    ASSERT_TRUE(coordinator) << coordinator.error().message();
    auto engine = mlt::WarpStabilizerMotionEngine::load(runtime);
    ASSERT_TRUE(engine) << engine.error().message();

    for (const std::uint32_t method : {3u, 1u, 0u}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        const auto request = shaken_request(method);
        auto queued = (*coordinator)->request(request);
        ASSERT_TRUE(queued);
        EXPECT_EQ(queued->state, State::Queued);
        bool saw_progress = false;
        ASSERT_TRUE(test::wait_until_true(
            [&] {
                const auto s = (*coordinator)->status(request);
                saw_progress = saw_progress || (s && s->state == State::Analyzing && s->total == kFrames);
                return s && s->state != State::Queued && s->state != State::Analyzing;
            },
            std::chrono::seconds(240)));
        const auto done = (*coordinator)->status(request);
        ASSERT_EQ(done->state, State::Ready) << done->message;
        EXPECT_FALSE(done->cached);
        const auto table = (*coordinator)->registry_snapshot().ready_table(request);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->frame_count, kFrames);

        auto shaken = tl::CompiledTimeline::compile(runtime, clip_alone(std::nullopt));
        ASSERT_TRUE(shaken) << shaken.error().message();
        auto steady = tl::CompiledTimeline::compile(runtime, clip_alone(*table));
        ASSERT_TRUE(steady) << steady.error().message();
        // The dump names the filter over the clip's whole range; the table
        // itself is an in-memory block that MLT's XML does not carry.
        const auto dump = scratch.path() / ("steady-" + std::to_string(method) + ".mlt");
        ASSERT_TRUE(steady->write_mlt_xml(dump));
        EXPECT_TRUE(std::filesystem::file_size(dump) > 0);

        const double input = mean_motion(*engine, *shaken);
        const double residual = mean_motion(*engine, *steady);
        EXPECT_GT(input, 3.0);
        EXPECT_LE(residual, 0.2 * input) << "input " << input << " px per frame, residual " << residual;
        std::printf("method %u: input %.2f px per frame, residual %.2f\n", method, input, residual);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine
