// The spare buffer a worker leaves in a graph's pool: kept only when the
// pool has none, taken by the next render, and the picture drawn into it is
// the one drawn into new memory.

#include "mlt_engine/session/spare_frame_buffer.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/support/mlt_test_env.hpp"
#include "tavik-mlt/timeline/graph.hpp"
#include "tests/tavik-mlt/timeline/contract_fixture.hpp"

// Named, so a unity batch's other tests of the folder keep their helpers' names.
namespace tavik::mlt_engine::session::spare_frame_buffer_test {
namespace {

namespace tl = mlt::timeline;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

// A 2 s long-GOP clip of `size`: at the sequence's size its frames take the
// planar path to BGRA, at another size MLT's scaler and conversion.
std::string clip_of(const std::string& size) {
    return mlt::test::make_media("spare " + size + ".mp4",
                                 "-f lavfi -i testsrc2=size=" + size +
                                     ":rate=25:duration=2 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p "
                                     "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv")
        .string();
}

tl::TimelineSpec one_clip(const std::string& file) {
    return tl::testing::one_track_timeline(tl::testing::sized_profile(kWidth, kHeight),
                                           {tl::testing::media_clip(0, 50, file)});
}

tl::CompiledTimeline compiled(const tl::TimelineSpec& spec) {
    auto graph = tl::CompiledTimeline::compile(mlt::test::real_runtime(), spec);
    EXPECT_TRUE(graph) << graph.error().message();
    return std::move(*graph);
}

TEST(SpareFrameBuffer, KeptOnlyWhenThePoolHoldsNoBuffer) {
    tl::CompiledTimeline graph = compiled(one_clip(clip_of("320x180")));
    const mlt::FrameBufferPool& pool = graph.graph().frame_pool;
    EXPECT_FALSE(keep_spare_frame_buffer(graph, 0));
    // An 8K frame's buffer is more than the pool keeps idle: it would go as it came.
    EXPECT_FALSE(keep_spare_frame_buffer(graph, mlt::FrameBufferPool::kMaxIdleBytes + 1));
    EXPECT_EQ(pool.idle_count(), 0U);

    EXPECT_TRUE(keep_spare_frame_buffer(graph, kFrameBytes));
    EXPECT_EQ(pool.idle_count(), 1U);
    EXPECT_GE(pool.idle_capacity(), kFrameBytes);
    // One is enough: a second would only hold memory.
    EXPECT_FALSE(keep_spare_frame_buffer(graph, kFrameBytes));
    EXPECT_EQ(pool.idle_count(), 1U);
}

TEST(SpareFrameBuffer, TheNextRenderTakesItAndDrawsThePictureOfNewMemory) {
    struct Case {
        const char* name;
        std::string size;
        bool planar;
    };
    const Case cases[] = {{"planar path", "320x180", true}, {"MLT's conversion", "640x360", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tl::TimelineSpec spec = one_clip(clip_of(c.size));
        tl::CompiledTimeline spared = compiled(spec);
        tl::CompiledTimeline plain = compiled(spec);
        // Every frame is held, as the frame cache and the monitor hold them,
        // so the spared graph's pool has only the spare to give.
        std::vector<tl::BgraFrame> held;
        bool first = true;
        for (const std::uint32_t frame : {31U, 2U, 49U, 17U, 40U}) {
            ASSERT_TRUE(keep_spare_frame_buffer(spared, kFrameBytes)) << frame;
            auto drawn = spared.render_bgra_frame(frame);
            ASSERT_TRUE(drawn) << drawn.error().message();
            EXPECT_EQ(spared.graph().frame_pool.idle_count(), 0U) << "frame " << frame << " left the spare";
            // A clip's first frame is MLT's until its producer has said it is progressive.
            if (!std::exchange(first, false)) EXPECT_EQ(spared.graph().last_frame_direct, c.planar) << frame;
            auto reference = plain.render_bgra_frame(frame);
            ASSERT_TRUE(reference) << reference.error().message();
            EXPECT_TRUE(std::ranges::equal(drawn->bytes.bytes(), reference->bytes.bytes())) << "frame " << frame;
            held.push_back(std::move(*drawn));
            held.push_back(std::move(*reference));
        }
    }
}

// Frames dropped go back to the pool with their bytes, and the planar path
// writes its next picture over them without zeroing first: each picture
// drawn over another frame's bytes is the one drawn into new memory.
TEST(SpareFrameBuffer, APictureDrawnOverAnotherFramesBytesIsThePictureOfNewMemory) {
    const tl::TimelineSpec spec = one_clip(clip_of("320x180"));
    tl::CompiledTimeline recycling = compiled(spec);
    tl::CompiledTimeline plain = compiled(spec);
    std::vector<tl::BgraFrame> held;
    for (const std::uint32_t frame : {3U, 31U, 2U, 49U, 17U, 40U}) {
        auto drawn = recycling.render_bgra_frame(frame);  // the last frame's buffer, dropped below
        ASSERT_TRUE(drawn) << drawn.error().message();
        auto reference = plain.render_bgra_frame(frame);
        ASSERT_TRUE(reference) << reference.error().message();
        EXPECT_TRUE(std::ranges::equal(drawn->bytes.bytes(), reference->bytes.bytes())) << "frame " << frame;
        if (frame != 3U) EXPECT_TRUE(recycling.graph().last_frame_direct) << frame;
        held.push_back(std::move(*reference));  // the plain graph never recycles
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::session::spare_frame_buffer_test
