#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr tavik_warp_projective_correction kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0};

std::vector<uint8_t> projective_table(const std::vector<tavik_warp_projective_correction>& corrections,
                                      int64_t first = 0) {
    uint64_t size = 0;
    EXPECT_EQ(tavik_warp_table_size(corrections.size(), &size), 0);
    std::vector<uint8_t> table(size);
    EXPECT_EQ(tavik_warp_table_write(table.data(), size, first, corrections.data(), corrections.size()), 0);
    return table;
}

// Regular grids of cols x rows points, moved by `shift` inside the frame.
std::vector<double> grids(int count, int cols, int rows, double shift = 0.0) {
    std::vector<double> points;
    for (int f = 0; f < count; ++f) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const bool inner_x = c > 0 && c < cols - 1;
                const bool inner_y = r > 0 && r < rows - 1;
                points.push_back(static_cast<double>(c) / (cols - 1) + (inner_x ? shift : 0.0));
                points.push_back(static_cast<double>(r) / (rows - 1) + (inner_y ? shift : 0.0));
            }
        }
    }
    return points;
}

std::vector<uint8_t> mesh_table(const std::vector<double>& positions, const std::vector<double>& scales, int cols,
                                int rows) {
    uint64_t size = 0;
    EXPECT_EQ(tavik_warp_mesh_table_size(scales.size(), cols, rows, &size), 0);
    std::vector<uint8_t> table(size);
    EXPECT_EQ(tavik_warp_mesh_table_write(table.data(), size, 0, positions.data(), scales.data(), scales.size(), cols,
                                          rows),
              0);
    return table;
}

TEST(WarpTable, ProjectiveRoundTripAndRange) {
    tavik_warp_projective_correction shifted = kIdentity;
    shifted.h[2] = 0.01;
    shifted.h[6] = 0.02;
    shifted.scale = 1.25;
    const auto table = projective_table({kIdentity, shifted}, 10);
    ASSERT_EQ(table.size(), 48u + 2 * 88);
    EXPECT_EQ(projective_table({kIdentity}).size(), 136u);
    EXPECT_EQ(tavik_warp_table_get_kind(table.data(), table.size()), 1);
    EXPECT_EQ(tavik_warp_table_validate(table.data(), table.size()), 0);
    tavik_warp_projective_correction found{};
    ASSERT_EQ(tavik_warp_table_lookup(table.data(), table.size(), 11, &found), 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(found.h[i], shifted.h[i]);
    }
    EXPECT_EQ(found.scale, 1.25);
    EXPECT_EQ(tavik_warp_table_lookup(table.data(), table.size(), 9, &found), 2);
    EXPECT_EQ(tavik_warp_table_lookup(table.data(), table.size(), 12, &found), 2);
    EXPECT_EQ(found.h[2], 0.0); // reset to the identity
    EXPECT_EQ(tavik_warp_table_lookup(table.data(), table.size(), INT64_MIN, &found), 2);
}

TEST(WarpTable, EveryFlippedByteIsRefused) {
    tavik_warp_projective_correction shifted = kIdentity;
    shifted.h[5] = -0.02;
    auto projective = projective_table({kIdentity, shifted});
    auto mesh = mesh_table(grids(2, 3, 2), {1.5, 1.5}, 3, 2);
    for (auto* table : {&projective, &mesh}) {
        for (size_t i = 0; i < table->size(); ++i) {
            (*table)[i] ^= 0x10;
            EXPECT_EQ(tavik_warp_table_validate(table->data(), table->size()), 1) << i;
            (*table)[i] ^= 0x10;
        }
        EXPECT_EQ(tavik_warp_table_validate(table->data(), table->size()), 0);
        EXPECT_EQ(tavik_warp_table_validate(table->data(), table->size() - 1), 1);
    }
    // A damaged record is found at lookup; its neighbour still reads.
    projective[48 + 88 + 3] ^= 1;
    tavik_warp_projective_correction found{};
    EXPECT_EQ(tavik_warp_table_lookup(projective.data(), projective.size(), 1, &found), 1);
    EXPECT_EQ(tavik_warp_table_lookup(projective.data(), projective.size(), 0, &found), 0);
}

TEST(WarpTable, WritersRefuseInvalidCorrections) {
    uint64_t size = 0;
    ASSERT_EQ(tavik_warp_table_size(1, &size), 0);
    std::vector<uint8_t> buffer(size);
    for (double scale : {0.99, 8.01, std::nan("")}) {
        tavik_warp_projective_correction bad = kIdentity;
        bad.scale = scale;
        EXPECT_EQ(tavik_warp_table_write(buffer.data(), size, 0, &bad, 1), 1) << scale;
    }
    tavik_warp_projective_correction flipped = kIdentity;
    flipped.h[8] = -1.0; // w changes sign across the frame
    flipped.h[6] = 2.0;
    EXPECT_EQ(tavik_warp_table_write(buffer.data(), size, 0, &flipped, 1), 1);
    EXPECT_EQ(tavik_warp_table_write(buffer.data(), size - 1, 0, &kIdentity, 1), 1);
    // The last frame may be 2^63 - 1, not beyond.
    EXPECT_EQ(tavik_warp_table_write(buffer.data(), size, INT64_MAX, &kIdentity, 1), 0);
    const tavik_warp_projective_correction identities[2] = {kIdentity, kIdentity};
    std::vector<uint8_t> pair_buffer(48 + 2 * 88);
    EXPECT_EQ(tavik_warp_table_write(pair_buffer.data(), pair_buffer.size(), INT64_MAX, identities, 2), 1);
    EXPECT_EQ(tavik_warp_table_size(0, &size), 1);
    EXPECT_EQ(tavik_warp_table_size(0x2e8ba2e8ba2e8baULL, &size), 1);

    EXPECT_EQ(tavik_warp_mesh_table_size(1, 2, 2, &size), 0);
    EXPECT_EQ(size, 144u);
    EXPECT_EQ(tavik_warp_mesh_table_size(1, 65, 2, &size), 1);
    std::vector<uint8_t> mesh(144);
    auto top_low = grids(1, 2, 2);
    top_low[1] = 0.001; // the top row no longer covers the frame
    const double one = 1.0;
    EXPECT_EQ(tavik_warp_mesh_table_write(mesh.data(), 144, 0, top_low.data(), &one, 1, 2, 2), 1);
    const auto two = grids(2, 2, 2);
    const double scales[2] = {1.0, 1.5};
    ASSERT_EQ(tavik_warp_mesh_table_size(2, 2, 2, &size), 0);
    std::vector<uint8_t> pair(size);
    EXPECT_EQ(tavik_warp_mesh_table_write(pair.data(), size, 0, two.data(), scales, 2, 2, 2), 1);
}

TEST(WarpTable, MeshLookupAndForeignBlocks) {
    const auto positions = grids(3, 4, 3, 0.02);
    const auto table = mesh_table(positions, {2.0, 2.0, 2.0}, 4, 3);
    EXPECT_EQ(tavik_warp_table_get_kind(table.data(), table.size()), 2);
    std::vector<double> grid(24);
    int32_t cols = -1;
    int32_t rows = -1;
    double scale = 0.0;
    EXPECT_EQ(tavik_warp_mesh_table_lookup(table.data(), table.size(), 1, grid.data(), 11, &cols, &rows, &scale), 1);
    ASSERT_EQ(tavik_warp_mesh_table_lookup(table.data(), table.size(), 2, grid.data(), 12, &cols, &rows, &scale), 0);
    EXPECT_EQ(cols, 4);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(scale, 2.0);
    EXPECT_EQ(std::vector<double>(positions.begin() + 48, positions.end()), grid);
    EXPECT_EQ(tavik_warp_mesh_table_lookup(table.data(), table.size(), 3, grid.data(), 12, &cols, &rows, &scale), 2);
    EXPECT_EQ(cols, 0);
    // A mesh table is not a projective one, and 47 bytes are neither.
    tavik_warp_projective_correction found{};
    EXPECT_EQ(tavik_warp_table_lookup(table.data(), table.size(), 0, &found), 1);
    const std::vector<uint8_t> short_block(47, 0);
    EXPECT_EQ(tavik_warp_table_get_kind(short_block.data(), 47), 0);
    EXPECT_EQ(tavik_warp_table_lookup(short_block.data(), 47, 0, &found), 1);
    EXPECT_EQ(tavik_warp_table_get_kind(nullptr, 200), 0);
}

} // namespace
} // namespace tavik::module::test
