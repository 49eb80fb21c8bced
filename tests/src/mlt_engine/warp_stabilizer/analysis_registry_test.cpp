#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::warp_stabilizer {
namespace {

WarpStabilizerAnalysisRequest sample_request() {
    WarpStabilizerAnalysisRequest r;
    r.algorithm_version = 3;
    r.clip_id = utils::Uuid::v4();
    r.source_path = "/media/a.mov";
    r.source_width = 1920;
    r.source_height = 1080;
    r.fps_num = 30000;
    r.fps_den = 1001;
    r.playback_points = {{1.0, 0, 1}, {2.0, 10, 0}};
    r.freeze_frame_bits = canonical_f64_bits(1.5);
    r.smoothness_bits = canonical_f64_bits(50.0);
    return r;
}

mlt::timeline::WarpStabilizerTable table(std::uint32_t frames) {
    return {0, frames, std::make_shared<const std::vector<std::byte>>(frames * 4)};
}

TEST(WarpStabilizerAnalysisRequest, EqualRequestsHashEqualAndEachFieldCounts) {
    const auto a = sample_request();
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(hash_value(a), hash_value(b));
    b.playback_points[1].interpolation = 1;
    EXPECT_NE(a, b);
    b = a;
    b.freeze_frame_bits.reset();
    EXPECT_NE(a, b);
    EXPECT_NE(hash_value(a), hash_value(b));
    b = a;
    b.smoothness_bits = canonical_f64_bits(50.5);
    EXPECT_NE(a, b);
}

TEST(WarpStabilizerAnalysisRequest, NegativeZeroIsStoredAsPositiveZero) {
    EXPECT_EQ(canonical_f64_bits(-0.0), canonical_f64_bits(0.0));
    EXPECT_EQ(canonical_f64_bits(0.0), 0u);
    EXPECT_NE(canonical_f64_bits(-1.0), canonical_f64_bits(1.0));
}

TEST(WarpStabilizerAnalysisRegistry, AnswersTheStoredTableOfAnEqualRequestShared) {
    WarpStabilizerAnalysisRegistry registry;
    const auto request = sample_request();
    EXPECT_FALSE(registry.ready_table(request).has_value());
    auto stored = table(10);
    const auto* bytes = stored.bytes.get();
    registry.insert_ready(request, std::move(stored));
    const auto found = registry.ready_table(WarpStabilizerAnalysisRequest(request));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->frame_count, 10u);
    EXPECT_EQ(found->bytes.get(), bytes);
    auto other = request;
    other.source_in = 1;
    EXPECT_FALSE(registry.ready_table(other).has_value());
}

}  // namespace
}  // namespace tavik::mlt_engine::warp_stabilizer
