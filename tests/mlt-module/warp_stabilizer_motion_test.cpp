#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Smooth value noise: a random lattice every 8 pixels, interpolated
// bilinearly, so that any warp can be sampled exactly.
double noise(double x, double y) {
    const auto lattice = [](int64_t i, int64_t j) {
        uint32_t h = static_cast<uint32_t>(i * 73856093) ^ static_cast<uint32_t>(j * 19349663);
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<double>(h % 200) + 28.0;
    };
    const double gx = x / 8.0;
    const double gy = y / 8.0;
    const auto i = static_cast<int64_t>(std::floor(gx));
    const auto j = static_cast<int64_t>(std::floor(gy));
    const double fx = gx - i;
    const double fy = gy - j;
    return (1 - fy) * ((1 - fx) * lattice(i, j) + fx * lattice(i + 1, j)) +
           fy * ((1 - fx) * lattice(i, j + 1) + fx * lattice(i + 1, j + 1));
}

// A luma picture whose pixel (x, y) shows the noise at source(x, y).
std::vector<uint8_t> picture(const std::function<void(double, double, double&, double&)>& source) {
    std::vector<uint8_t> luma(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double sx = 0;
            double sy = 0;
            source(x, y, sx, sy);
            luma[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::lround(noise(sx, sy)));
        }
    }
    return luma;
}

// Patches wide enough to hold a few lattice cells, so that the coarse
// search's error surface is smooth around the true displacement.
tavik_warp_params wide_patches() { return tavik_warp_params{8, 12, 16, 2.0}; }

const std::vector<uint8_t>& reference() {
    static const std::vector<uint8_t> luma = picture([](double x, double y, double& sx, double& sy) {
        sx = x;
        sy = y;
    });
    return luma;
}

TEST(WarpMotion, TranslationFindsExactShifts) {
    const tavik_warp_params params = wide_patches();
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{3, -2}, std::pair{-7, 5}, std::pair{12, 12}}) {
        const auto moved = picture([&](double x, double y, double& sx, double& sy) {
            sx = x - dx;
            sy = y - dy;
        });
        tavik_warp_translation result{};
        ASSERT_EQ(tavik_warp_estimate_translation(reference().data(), kWidth, moved.data(), kWidth, kWidth, kHeight,
                                                  &params, &result),
                  0);
        // A rare field that the coarse search leads astray by one pixel
        // still counts as an inlier and weighs in.
        EXPECT_NEAR(result.dx, dx, 0.05);
        EXPECT_NEAR(result.dy, dy, 0.05);
        EXPECT_GE(result.inlier_ratio, 0.95);
        EXPECT_GT(result.candidates, 20);
    }
}

TEST(WarpMotion, FieldsAndFailures) {
    tavik_warp_params params = tavik_warp_translation_defaults();
    const int64_t capacity = tavik_warp_field_capacity(kWidth, kHeight, &params);
    ASSERT_EQ(capacity, 8 * 6); // margin 16: ceil(128 / 16) x ceil(88 / 16)
    std::vector<tavik_warp_field> fields(capacity);
    int64_t count = -1;
    ASSERT_EQ(tavik_warp_track_fields(reference().data(), kWidth, reference().data(), kWidth, kWidth, kHeight,
                                      &params, fields.data(), capacity, &count),
              0);
    // Identical frames: every textured field stays where it is.
    ASSERT_GT(count, capacity / 2);
    for (int64_t i = 0; i < count; ++i) {
        EXPECT_EQ((fields[i].x - 16) % 16, 0);
        EXPECT_EQ((fields[i].y - 16) % 16, 0);
        EXPECT_EQ(fields[i].dx, 0);
        EXPECT_EQ(fields[i].dy, 0);
        EXPECT_GE(fields[i].confidence, 0.0);
    }
    EXPECT_EQ(tavik_warp_track_fields(reference().data(), kWidth, reference().data(), kWidth, kWidth, kHeight,
                                      &params, fields.data(), capacity - 1, &count),
              1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tavik_warp_track_fields(reference().data(), kWidth - 1, reference().data(), kWidth, kWidth, kHeight,
                                      &params, fields.data(), capacity, &count),
              1);
    // A flat frame has no texture: no field, no estimate.
    const std::vector<uint8_t> flat(static_cast<size_t>(kWidth) * kHeight, 90);
    tavik_warp_translation translation{};
    EXPECT_EQ(tavik_warp_estimate_translation(flat.data(), kWidth, flat.data(), kWidth, kWidth, kHeight, &params,
                                              &translation),
              2);
    EXPECT_EQ(translation.candidates, 0);
    // Too small for the margin: 2 * 16 + 1 = 33 is the least size.
    EXPECT_EQ(tavik_warp_field_capacity(32, 100, &params), 0);
    EXPECT_EQ(tavik_warp_field_capacity(33, 33, &params), 1);
    EXPECT_EQ(tavik_warp_estimate_translation(flat.data(), 32, flat.data(), 32, 32, 100, &params, &translation), 1);
    // No search: only (0, 0) is tried and confidence is 0.
    params.search_radius = 0;
    fields.resize(tavik_warp_field_capacity(kWidth, kHeight, &params));
    ASSERT_EQ(tavik_warp_track_fields(reference().data(), kWidth, reference().data(), kWidth, kWidth, kHeight,
                                      &params, fields.data(), static_cast<int64_t>(fields.size()), &count),
              0);
    EXPECT_EQ(fields[0].confidence, 0.0);
    for (const tavik_warp_params bad : {tavik_warp_params{0, 12, 16, 8}, tavik_warp_params{3, 129, 16, 8},
                                        tavik_warp_params{3, 12, 1, 8}, tavik_warp_params{3, 12, 16, 256}}) {
        EXPECT_EQ(tavik_warp_field_capacity(kWidth, kHeight, &bad), 0);
    }
}

TEST(WarpMotion, SimilarityFindsRotationAndScale) {
    const double angle = 3.0 * M_PI / 180.0;
    const double scale = 1.03;
    const double cx = kWidth / 2.0;
    const double cy = kHeight / 2.0;
    const double tx = 2.0;
    const double ty = -1.5;
    // The current frame shows the previous one turned and zoomed about the
    // centre, then moved: sample it through the inverse model.
    const auto turned = picture([&](double x, double y, double& sx, double& sy) {
        const double px = x - cx - tx;
        const double py = y - cy - ty;
        const double c = std::cos(angle) / scale;
        const double s = std::sin(angle) / scale;
        sx = c * px + s * py + cx;
        sy = -s * px + c * py + cy;
    });
    tavik_warp_params params = wide_patches();
    params.grid_step = 8;
    tavik_warp_similarity result{};
    ASSERT_EQ(tavik_warp_estimate_similarity(reference().data(), kWidth, turned.data(), kWidth, kWidth, kHeight,
                                             &params, &result),
              0);
    EXPECT_NEAR(result.angle, angle, 0.004);
    EXPECT_NEAR(result.scale, scale, 0.004);
    EXPECT_NEAR(result.tx, tx, 0.3);
    EXPECT_NEAR(result.ty, ty, 0.3);
    EXPECT_GT(result.inlier_ratio, 0.8);
}

TEST(WarpMotion, HomographyFindsAProjectiveWarp) {
    // A keystone in normalised coordinates and its inverse for sampling.
    const double h[9] = {1.02, 0.01, -0.01, -0.015, 0.99, 0.02, 0.03, -0.02, 1.0};
    const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                       h[2] * (h[3] * h[7] - h[4] * h[6]);
    const double inverse[9] = {(h[4] * h[8] - h[5] * h[7]) / det, (h[2] * h[7] - h[1] * h[8]) / det,
                               (h[1] * h[5] - h[2] * h[4]) / det, (h[5] * h[6] - h[3] * h[8]) / det,
                               (h[0] * h[8] - h[2] * h[6]) / det, (h[2] * h[3] - h[0] * h[5]) / det,
                               (h[3] * h[7] - h[4] * h[6]) / det, (h[1] * h[6] - h[0] * h[7]) / det,
                               (h[0] * h[4] - h[1] * h[3]) / det};
    const auto warped = picture([&](double x, double y, double& sx, double& sy) {
        double u = 0;
        double v = 0;
        ASSERT_EQ(tavik_warp_map_homography(inverse, &u, &v, x / kWidth, y / kHeight), 0);
        sx = u * kWidth;
        sy = v * kHeight;
    });
    tavik_warp_params params = wide_patches();
    params.grid_step = 8;
    tavik_warp_homography result{};
    ASSERT_EQ(tavik_warp_estimate_homography(reference().data(), kWidth, warped.data(), kWidth, kWidth, kHeight,
                                             &params, &result),
              0);
    EXPECT_EQ(result.h[8], 1.0);
    for (const auto& [u, v] : {std::pair{0.2, 0.2}, std::pair{0.8, 0.3}, std::pair{0.5, 0.5}, std::pair{0.3, 0.8}}) {
        double ex = 0, ey = 0, fx = 0, fy = 0;
        ASSERT_EQ(tavik_warp_map_homography(h, &ex, &ey, u, v), 0);
        ASSERT_EQ(tavik_warp_map_homography(result.h, &fx, &fy, u, v), 0);
        EXPECT_NEAR(fx * kWidth, ex * kWidth, 0.5);
        EXPECT_NEAR(fy * kHeight, ey * kHeight, 0.5);
    }
    // The mesh over the same pair: residuals near zero, all nodes good.
    tavik_warp_mesh mesh{};
    std::vector<tavik_warp_mesh_node> nodes(4);
    ASSERT_EQ(tavik_warp_estimate_mesh(reference().data(), kWidth, warped.data(), kWidth, kWidth, kHeight, &params, 2,
                                       2, &mesh, nodes.data(), 4),
              0);
    for (const auto& node : nodes) {
        EXPECT_NEAR(node.dx, 0.0, 0.5);
        EXPECT_NEAR(node.dy, 0.0, 0.5);
        EXPECT_GE(node.weight, 0.2);
    }
    EXPECT_GT(mesh.confidence, 0.5);
}

TEST(WarpMotion, HomographyFitNeedsEightFields) {
    // Fields displaced by an exact translation of 4 pixels to the right.
    std::vector<tavik_warp_field> fields;
    for (int i = 0; i < 8; ++i) {
        fields.push_back({20 + (i % 4) * 30, 20 + (i / 4) * 50 + (i % 4) * (i % 4) * 5, 4, 0, 1.0});
    }
    tavik_warp_homography result{};
    ASSERT_EQ(tavik_warp_fit_homography(fields.data(), 8, kWidth, kHeight, &result), 0);
    EXPECT_NEAR(result.h[2], 4.0 / kWidth, 1e-9);
    EXPECT_EQ(result.inliers, 8);
    EXPECT_EQ(tavik_warp_fit_homography(fields.data(), 7, kWidth, kHeight, &result), 2);
    EXPECT_EQ(result.candidates, 7);
    EXPECT_EQ(result.h[2], 0.0);
    fields[3].x = kWidth; // outside the frame
    EXPECT_EQ(tavik_warp_fit_homography(fields.data(), 8, kWidth, kHeight, &result), 1);
    EXPECT_EQ(tavik_warp_fit_homography(fields.data(), 0, kWidth, kHeight, &result), 2);
}

TEST(WarpMotion, PointHomographiesAndMapping) {
    // The unit square to a slightly turned quad, and back through mapping.
    const double points[16] = {0, 0, 0.02, 0.01, 1, 0, 0.97, 0.03, 1, 1, 1.01, 0.98, 0, 1, 0.03, 0.99};
    double h[9];
    ASSERT_EQ(tavik_warp_homography_from_points(points, h), 0);
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        ASSERT_EQ(tavik_warp_map_homography(h, &x, &y, points[i * 4], points[i * 4 + 1]), 0);
        EXPECT_NEAR(x, points[i * 4 + 2], 1e-12);
        EXPECT_NEAR(y, points[i * 4 + 3], 1e-12);
    }
    const double collapsed[16] = {0, 0, 0.5, 0.5, 1, 0, 0.5, 0.5, 1, 1, 0.5, 0.5, 0, 1, 0.5, 0.5};
    EXPECT_EQ(tavik_warp_homography_from_points(collapsed, h), 2);
    double with_nan[16];
    std::copy(points, points + 16, with_nan);
    with_nan[5] = NAN;
    EXPECT_EQ(tavik_warp_homography_from_points(with_nan, h), 1);
    const double vanishing[9] = {1, 0, 0, 0, 1, 0, -1, 0, 1};
    double x = 0, y = 0;
    EXPECT_EQ(tavik_warp_map_homography(vanishing, &x, &y, 1.0, 0.5), 1); // w = 0
    EXPECT_EQ(tavik_warp_map_homography(vanishing, &x, &y, 0.5, 0.5), 0);
    EXPECT_DOUBLE_EQ(x, 1.0);
    // Mesh mapping adds the bilinear node residual in normalised units.
    tavik_warp_mesh mesh{};
    mesh.homography.h[0] = mesh.homography.h[4] = mesh.homography.h[8] = 1.0;
    mesh.width = 100;
    mesh.height = 50;
    mesh.cols = 2;
    mesh.rows = 2;
    const tavik_warp_mesh_node nodes[4] = {{2, 0, 1}, {2, 0, 1}, {0, 1, 1}, {0, 1, 1}};
    ASSERT_EQ(tavik_warp_map_mesh(&mesh, nodes, &x, &y, 0.5, 0.5), 0);
    EXPECT_DOUBLE_EQ(x, 0.5 + 1.0 / 100);
    EXPECT_DOUBLE_EQ(y, 0.5 + 0.5 / 50);
    EXPECT_EQ(tavik_warp_map_mesh(&mesh, nodes, &x, &y, 1.01, 0.5), 1);
}

} // namespace
} // namespace tavik::module::test
