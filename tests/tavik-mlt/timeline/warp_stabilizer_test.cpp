#include "tavik-mlt/timeline/warp_stabilizer_table.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt::timeline {
namespace {

NativeCorrection identity(double scale = 1.0) { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}, scale}; }

std::vector<WarpStabilizerMeshPoint> grid() {
    std::vector<WarpStabilizerMeshPoint> points;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) points.push_back({c / 4.0, r / 3.0});
    }
    return points;
}

WarpStabilizerMeshCorrection regular_mesh(double scale = 1.5) { return {grid(), grid(), scale, 5, 4}; }

std::uint64_t u64_at(const std::vector<std::byte>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

TEST(WarpStabilizerTableBlock, ProjectiveBlocksHaveTheirLayout) {
    for (const auto& [frames, size] : {std::pair{1u, 136u}, {100u, 8848u}}) {
        const std::vector<NativeCorrection> corrections(frames, identity(1.25));
        auto table = new_warp_stabilizer_table(0, corrections);
        ASSERT_TRUE(table) << table.error().message();
        ASSERT_EQ(table->bytes->size(), size);
        EXPECT_EQ(table->frame_count, frames);
        EXPECT_EQ(warp_table_kind(*table), WarpStabilizerTableKind::Projective);
        const auto& b = *table->bytes;
        EXPECT_EQ(std::memcmp(b.data(), "TAVIKWS1", 8), 0);
        EXPECT_EQ(u64_at(b, 32), frames);
        EXPECT_EQ(u64_at(b, 40), fnv1a64(std::span(b.data() + 8, 32)));
        // The last record's checksum continues over its index.
        const std::size_t last = 48 + 88 * (frames - 1);
        std::byte index[8];
        for (int i = 0; i < 8; ++i) index[i] = static_cast<std::byte>(static_cast<std::uint64_t>(frames - 1) >> (8 * i));
        EXPECT_EQ(u64_at(b, last + 80), fnv1a64(std::span(index, 8), fnv1a64(std::span(b.data() + last, 80))));
    }
    auto mesh = new_warp_stabilizer_mesh_table(0, std::vector{regular_mesh()});
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_EQ(mesh->bytes->size(), 400u);
    EXPECT_EQ(std::memcmp(mesh->bytes->data(), "TAVIKWM1", 8), 0);
    EXPECT_EQ(warp_table_kind(*mesh), WarpStabilizerTableKind::Mesh);
}

TEST(WarpStabilizerTableBlock, RefusesCorrectionsTheFilterWouldReject) {
    const struct {
        NativeCorrection correction;
        const char* reason;
    } cases[] = {
        {identity(0.99), "Dozu Zivedideru auto scale must be within 1..=8"},
        {identity(8.01), "Dozu Zivedideru auto scale must be within 1..=8"},
        {{{1, 0, NAN, 0, 1, 0, 0, 0, 1}, 1.0}, "Dozu Zivedideru matrix must be finite"},
        {{{1, 0, 0, 0, 1, 0, 0, 0, 0}, 1.0}, "Dozu Zivedideru matrix is singular"},
        {{{1, 0, 0, 0, 1, 0, -1.5, 0, 1}, 1.0}, "Dozu Zivedideru matrix crosses the projective pole"},
    };
    for (const auto& c : cases) {
        auto table = new_warp_stabilizer_table(0, std::vector{identity(), c.correction});
        ASSERT_FALSE(table) << c.reason;
        EXPECT_EQ(table.error().message(), std::string("invalid timeline: ") + c.reason);
    }
    EXPECT_EQ(new_warp_stabilizer_table(0, {}).error().message(),
              "invalid timeline: Dozu Zivedideru table must contain at least one frame");
    EXPECT_EQ(new_warp_stabilizer_table(std::numeric_limits<std::int64_t>::max(), std::vector(2, identity()))
                  .error()
                  .message(),
              "invalid timeline: Dozu Zivedideru table position range overflows");
}

TEST(WarpStabilizerTableBlock, RefusesMeshesThatFoldOrLeaveTheFrame) {
    const struct {
        std::function<void(WarpStabilizerMeshCorrection&)> change;
        const char* reason;
    } cases[] = {
        {[](auto& m) { m.destination_points.pop_back(); }, "Dozu Zivedideru mesh point count does not match its geometry"},
        {[](auto& m) { m.auto_scale = 0.5; }, "Dozu Zivedideru mesh auto scale must be within 1..=8"},
        {[](auto& m) { m.source_points[6].x += 0.01; },
         "Dozu Zivedideru mesh source points must form a regular frame grid"},
        {[](auto& m) { m.destination_points[7].y = 18; },
         "Dozu Zivedideru mesh destination point is outside the render contract"},
        {[](auto& m) { m.destination_points[6].x = 0.9; }, "Dozu Zivedideru destination mesh folds over"},
        {[](auto& m) { m.destination_points[0] = {0.0000002, 0}; },
         "Dozu Zivedideru destination mesh does not cover frame width"},
        {[](auto& m) { m.destination_points[1].y = 0.001; },
         "Dozu Zivedideru destination mesh does not cover frame height"},
    };
    for (const auto& c : cases) {
        auto mesh = regular_mesh();
        c.change(mesh);
        auto table = new_warp_stabilizer_mesh_table(0, std::vector{mesh});
        ASSERT_FALSE(table) << c.reason;
        EXPECT_EQ(table.error().message(), std::string("invalid timeline: ") + c.reason);
    }
    // 1e-7 is the limit of the coverage check.
    auto edge = regular_mesh();
    edge.destination_points[0] = {0.0000001, 0};
    EXPECT_TRUE(new_warp_stabilizer_mesh_table(0, std::vector{edge}));
    EXPECT_EQ(new_warp_stabilizer_mesh_table(0, std::vector{regular_mesh(1.5), regular_mesh(2.0)}).error().message(),
              "invalid timeline: Dozu Zivedideru mesh table geometry and auto scale must be range-wide");
}

}  // namespace
}  // namespace tavik::mlt::timeline
