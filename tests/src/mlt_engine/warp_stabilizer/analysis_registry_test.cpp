#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"
#include "mlt_engine/warp_stabilizer/analysis_source.hpp"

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
    r.effect_duration = 10;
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

TEST(WarpStabilizerAnalysisSource, CarriesTheRequestAndRefusesUnknownVersionsAndMethods) {
    auto r = sample_request();
    r.method = 2;
    r.source_frame_offset_bits = canonical_f64_bits(0.25);
    r.display_rotation_degrees = 90;
    const auto source = analysis_source(r);
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ(source->method, mlt::WarpStabilizerMethod::Similarity);
    EXPECT_EQ(source->source_frame_offset, 0.25);
    EXPECT_EQ(source->smoothness, 50.0);
    EXPECT_EQ(source->display_rotation_degrees, 90);
    ASSERT_TRUE(source->playback_points);
    EXPECT_EQ(source->playback_points->at(1), (mlt::timeline::AutomationPoint{10, 2.0, 0}));
    r.playback_points.clear();
    EXPECT_FALSE(analysis_source(r)->playback_points.has_value());

    const struct {
        std::uint32_t version;
        std::uint32_t method;
        const char* message;
    } refused[] = {
        {2, 3, "invalid Dozu Zivedideru analysis input: analysis algorithm version 2 is unsupported"},
        {3, 4, "invalid Dozu Zivedideru analysis input: method 4 is outside 0..=3"},
        {2, 4, "invalid Dozu Zivedideru analysis input: analysis algorithm version 2 is unsupported"},
    };
    for (const auto& c : refused) {
        r.algorithm_version = c.version;
        r.method = c.method;
        EXPECT_EQ(analysis_source(r).error().message(), c.message);
    }
}

}  // namespace
}  // namespace tavik::mlt_engine::warp_stabilizer
