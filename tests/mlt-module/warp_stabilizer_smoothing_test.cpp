#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::module::test {
namespace {

tavik_warp_homography shift(double dx, double dy) {
    return tavik_warp_homography{{1, 0, dx, 0, 1, dy, 0, 0, 1}, 1.0, 40, 40};
}

TEST(WarpSmoothing, TranslationFollowsTheWindow) {
    // A steady pan is already smooth: the linear extrapolation keeps it.
    const std::vector<tavik_warp_translation> pan(10, {3.0, -1.0, 1.0, 40, 40});
    std::vector<tavik_warp_translation_correction> corrections(11);
    ASSERT_EQ(tavik_warp_smooth_translation_path(pan.data(), 10, 320, 240, corrections.data(), 25, 50), 0);
    for (const auto& c : corrections) {
        EXPECT_NEAR(c.dx, 0.0, 1e-9);
        EXPECT_NEAR(c.dy, 0.0, 1e-9);
        EXPECT_NEAR(c.scale, 1.0, 1e-12);
    }
    // A single jolt: frames before it lean toward it, frames after lean back,
    // symmetrically; the zoom hides the largest correction.
    std::vector<tavik_warp_translation> jolt(10, {0.0, 0.0, 1.0, 40, 40});
    jolt[4].dx = 8.0;
    ASSERT_EQ(tavik_warp_smooth_translation_path(jolt.data(), 10, 320, 240, corrections.data(), 25, 20), 0);
    double largest = 0.0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(corrections[i].dx, 0.0);
        EXPECT_NEAR(corrections[i].dx, -corrections[9 - i].dx, 1e-9);
        largest = std::max(largest, std::fabs(corrections[i].dx));
    }
    EXPECT_GT(corrections[4].dx, 0.0);
    EXPECT_DOUBLE_EQ(corrections[0].scale, 2.0 * largest / 320 + 1.0);
    // No smoothing: zero corrections and no zoom.
    ASSERT_EQ(tavik_warp_smooth_translation_path(jolt.data(), 10, 320, 240, corrections.data(), 25, 0), 0);
    EXPECT_EQ(corrections[4].dx, 0.0);
    EXPECT_EQ(corrections[4].scale, 1.0);
    jolt[2].inlier_ratio = 1.5;
    EXPECT_EQ(tavik_warp_smooth_translation_path(jolt.data(), 10, 320, 240, corrections.data(), 25, 20), 1);
    EXPECT_EQ(tavik_warp_smooth_translation_path(jolt.data(), 0, 320, 240, corrections.data(), 25, 20), 1);
}

TEST(WarpSmoothing, ProjectiveCorrectionsZoomAndFitTheTable) {
    std::vector<tavik_warp_homography> shaky;
    for (int i = 0; i < 12; ++i) {
        shaky.push_back(shift(i % 2 == 0 ? 0.02 : -0.02, i % 3 == 0 ? 0.01 : -0.005));
    }
    std::vector<tavik_warp_projective_correction> corrections(13);
    ASSERT_EQ(tavik_warp_smooth_projective_path(shaky.data(), 12, corrections.data(), 25, 40), 0);
    const double scale = corrections[0].scale;
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(scale, 1.2);
    bool moved = false;
    for (const auto& c : corrections) {
        EXPECT_EQ(c.scale, scale);
        double largest = 0.0;
        for (double v : c.h) {
            largest = std::max(largest, std::fabs(v));
        }
        EXPECT_DOUBLE_EQ(largest, 1.0);
        moved = moved || std::fabs(c.h[2] / c.h[8] - (0.5 - 0.5 * scale)) > 1e-3;
    }
    EXPECT_TRUE(moved);
    // The table writer accepts what the smoother produced.
    std::vector<uint8_t> table(48 + 88 * 13);
    EXPECT_EQ(tavik_warp_table_write(table.data(), table.size(), 0, corrections.data(), 13), 0);
    // No smoothing: identities, and no further checks.
    ASSERT_EQ(tavik_warp_smooth_projective_path(shaky.data(), 12, corrections.data(), 25, 0), 0);
    EXPECT_EQ(corrections[5].h[2], 0.0);
    EXPECT_EQ(corrections[5].scale, 1.0);
    // Smoothness above 100 is the projective smoother's to accept.
    EXPECT_EQ(tavik_warp_smooth_projective_path(shaky.data(), 12, corrections.data(), 25, 150), 0);
    // A path that would need more than 8x zoom: identities and 2.
    std::vector<tavik_warp_homography> wild;
    for (int i = 0; i < 8; ++i) {
        wild.push_back(shift(i % 2 == 0 ? 0.9 : -0.9, 0.0));
    }
    std::vector<tavik_warp_projective_correction> out(9);
    EXPECT_EQ(tavik_warp_smooth_projective_path(wild.data(), 8, out.data(), 25, 100), 2);
    for (const auto& c : out) {
        EXPECT_EQ(c.h[2], 0.0);
        EXPECT_EQ(c.scale, 1.0);
    }
    tavik_warp_homography flipped = shift(0, 0);
    flipped.h[8] = -1.0;
    flipped.h[6] = 2.0;
    EXPECT_EQ(tavik_warp_smooth_projective_path(&flipped, 1, out.data(), 25, 50), 1);
}

// Meshes of pure translations in normalised units.
struct MeshPath {
    std::vector<tavik_warp_mesh> meshes;
    std::vector<tavik_warp_mesh_node> nodes;
};

MeshPath shaky_mesh(int pairs, int cols, int rows) {
    MeshPath path;
    for (int p = 0; p < pairs; ++p) {
        tavik_warp_mesh mesh{};
        mesh.homography = shift(p % 2 == 0 ? 0.015 : -0.015, p % 2 == 0 ? -0.01 : 0.01);
        mesh.width = 320;
        mesh.height = 240;
        mesh.cols = cols;
        mesh.rows = rows;
        mesh.confidence = 0.9;
        path.meshes.push_back(mesh);
        for (int i = 0; i < cols * rows; ++i) {
            path.nodes.push_back({i % 2 == 0 ? 0.5 : -0.5, 0.0, 1.0});
        }
    }
    return path;
}

TEST(WarpSmoothing, MeshPathCoversTheFrameAndFitsTheTable) {
    const int cols = 4;
    const int rows = 3;
    const MeshPath path = shaky_mesh(10, cols, rows);
    const int64_t capacity = cols * rows * 11;
    std::vector<double> source(capacity * 2);
    std::vector<double> display(capacity * 2);
    double scale = 0.0;
    ASSERT_EQ(tavik_warp_smooth_mesh_path(path.meshes.data(), path.nodes.data(), 10, cols, rows, source.data(),
                                          display.data(), capacity, 25, 40, &scale),
              0);
    EXPECT_GT(scale, 1.0);
    EXPECT_LE(scale, 8.0);
    EXPECT_DOUBLE_EQ(source[2], 1.0 / 3.0); // the regular grid
    uint64_t size = 0;
    ASSERT_EQ(tavik_warp_mesh_table_size(11, cols, rows, &size), 0);
    std::vector<uint8_t> table(size);
    const std::vector<double> scales(11, scale);
    EXPECT_EQ(tavik_warp_mesh_table_write(table.data(), size, 0, display.data(), scales.data(), 11, cols, rows), 0);
    // No pairs: one frame on the regular grid.
    ASSERT_EQ(tavik_warp_smooth_mesh_path(nullptr, nullptr, 0, cols, rows, source.data(), display.data(), capacity,
                                          25, 40, &scale),
              0);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(display[2], 1.0 / 3.0);
}

TEST(WarpSmoothing, MeshPathRefusals) {
    const MeshPath path = shaky_mesh(4, 3, 3);
    const int64_t capacity = 9 * 5;
    std::vector<double> source(capacity * 2);
    std::vector<double> display(capacity * 2);
    double scale = 0.0;
    // The mesh smoother stops at smoothness 100.
    EXPECT_EQ(tavik_warp_smooth_mesh_path(path.meshes.data(), path.nodes.data(), 4, 3, 3, source.data(),
                                          display.data(), capacity, 25, 150, &scale),
              1);
    // Pairs measured on another grid.
    EXPECT_EQ(tavik_warp_smooth_mesh_path(path.meshes.data(), path.nodes.data(), 4, 3, 2, source.data(),
                                          display.data(), capacity, 25, 40, &scale),
              1);
    EXPECT_EQ(tavik_warp_smooth_mesh_path(path.meshes.data(), path.nodes.data(), 4, 3, 3, source.data(),
                                          source.data(), capacity, 25, 40, &scale),
              1);
    EXPECT_EQ(tavik_warp_smooth_mesh_path(path.meshes.data(), path.nodes.data(), 4, 3, 3, source.data(),
                                          display.data(), capacity - 1, 25, 40, &scale),
              1);
    // A shake beyond what 8x zoom can hide.
    MeshPath wild = shaky_mesh(4, 3, 3);
    for (auto& mesh : wild.meshes) {
        mesh.homography.h[2] *= 40.0;
    }
    EXPECT_EQ(tavik_warp_smooth_mesh_path(wild.meshes.data(), wild.nodes.data(), 4, 3, 3, source.data(),
                                          display.data(), capacity, 25, 100, &scale),
              2);
}

} // namespace
} // namespace tavik::module::test
