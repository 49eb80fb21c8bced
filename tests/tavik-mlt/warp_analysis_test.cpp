#include "tavik-mlt/warp_analysis.hpp"

#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt {
namespace {

using Matrix = std::array<double, 9>;

// Smooth value noise with two octaves: a random lattice every 9 and every 4
// pixels, interpolated bilinearly, so that any warp can be sampled exactly
// and no block matches anywhere but its true place.
double noise(double x, double y) {
    const auto octave = [](double px, double py, double cell, std::uint32_t seed) {
        const auto lattice = [seed](std::int64_t i, std::int64_t j) {
            std::uint32_t h = static_cast<std::uint32_t>(i * 73856093) ^ static_cast<std::uint32_t>(j * 19349663) ^ seed;
            h = (h ^ (h >> 13)) * 0x5bd1e995u;
            h ^= h >> 15;
            return static_cast<double>(h % 256);
        };
        const double gx = px / cell;
        const double gy = py / cell;
        const auto i = static_cast<std::int64_t>(std::floor(gx));
        const auto j = static_cast<std::int64_t>(std::floor(gy));
        const double fx = gx - i;
        const double fy = gy - j;
        return (1 - fy) * ((1 - fx) * lattice(i, j) + fx * lattice(i + 1, j)) +
               fy * ((1 - fx) * lattice(i, j + 1) + fx * lattice(i + 1, j + 1));
    };
    return 0.7 * octave(x, y, 9.0, 17) + 0.3 * octave(x, y, 4.0, 91);
}

struct Luma {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
    WarpLumaFrame frame() const { return *WarpLumaFrame::tightly_packed(bytes, width, height); }
};

// Pixel (x, y) shows the texture at inverse(x, y): the frame after the
// camera moved by the forward transform.
Luma picture(std::uint32_t w, std::uint32_t h, const std::function<void(double, double, double&, double&)>& inverse) {
    Luma luma{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            double sx = 0;
            double sy = 0;
            inverse(x, y, sx, sy);
            luma.bytes[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(noise(sx, sy)), 0L, 255L));
        }
    }
    return luma;
}

Luma still(std::uint32_t w, std::uint32_t h) {
    return picture(w, h, [](double x, double y, double& sx, double& sy) {
        sx = x;
        sy = y;
    });
}

// The pixel position a normalised matrix sends (x, y) to.
std::array<double, 2> map_pixels(const Matrix& m, double x, double y, double w, double h) {
    const double u = x / w;
    const double v = y / h;
    const double d = m[6] * u + m[7] * v + m[8];
    return {(m[0] * u + m[1] * v + m[2]) / d * w, (m[3] * u + m[4] * v + m[5]) / d * h};
}

const WarpStabilizerMotionEngine& engine() {
    static const WarpStabilizerMotionEngine loaded = [] {
        auto e = WarpStabilizerMotionEngine::load(test::real_runtime());
        if (!e) {
            ADD_FAILURE() << e.error().message();
            std::abort();
        }
        return std::move(*e);
    }();
    return loaded;
}

TEST(WarpMotionEngine, ALibraryWithoutTheAnalysisExportsIsRefusedByName) {
    ::setenv("TAVIK_MLT_MODULE_LIBRARY", TAVIK_FAKE_MODULE, 1);
    auto loaded = WarpStabilizerMotionEngine::load(test::real_runtime());
    ::unsetenv("TAVIK_MLT_MODULE_LIBRARY");
    ASSERT_FALSE(loaded);
    const auto* missing = loaded.error().as<mlt_error_kind::WarpAnalysisMissingSymbol>();
    ASSERT_NE(missing, nullptr) << loaded.error().message();
    EXPECT_EQ(missing->symbol, "tavik_warp_translation_defaults");
}

TEST(WarpMotionEngine, FindsKnownShiftsThroughEveryModel) {
    constexpr std::uint32_t W = 320;
    constexpr std::uint32_t H = 240;
    const Luma prev = still(W, H);
    const struct {
        double dx;
        double dy;
    } shifts[] = {{3.0, -2.0}, {-5.5, 1.25}, {0.75, 4.5}};
    for (const auto& shift : shifts) {
        const Luma next = picture(W, H, [&](double x, double y, double& sx, double& sy) {
            sx = x - shift.dx;
            sy = y - shift.dy;
        });
        for (auto method : {WarpStabilizerMethod::Translation, WarpStabilizerMethod::Similarity,
                            WarpStabilizerMethod::Homography}) {
            SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(method) << " shift " << shift.dx << ","
                                              << shift.dy);
            auto pair = engine().estimate_pair(prev.frame(), next.frame(), method);
            ASSERT_TRUE(pair) << pair.error().message();
            EXPECT_EQ(pair->resolved_method, static_cast<std::int32_t>(method));
            EXPECT_EQ(pair->requested_method, static_cast<std::uint32_t>(method));
            EXPECT_FALSE(pair->mesh);
            const auto centre = map_pixels(pair->matrix, W / 2.0, H / 2.0, W, H);
            EXPECT_NEAR(centre[0] - W / 2.0, shift.dx, 0.25);
            EXPECT_NEAR(centre[1] - H / 2.0, shift.dy, 0.25);
            EXPECT_GT(pair->candidates, 0u);
            EXPECT_LE(pair->inliers, pair->candidates);
        }
    }
}

TEST(WarpMotionEngine, FindsRotationAndScaleAboutTheCentre) {
    constexpr std::uint32_t S = 256;  // square, so normalised angles are pixel angles
    const Luma prev = still(S, S);
    const struct {
        double degrees;
        double scale;
    } cases[] = {{1.5, 1.0}, {-2.0, 1.0}, {0.0, 1.03}, {1.0, 0.98}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, scale " << c.scale);
        const double angle = c.degrees * std::numbers::pi / 180.0;
        const double cx = S / 2.0;
        const Luma next = picture(S, S, [&](double x, double y, double& sx, double& sy) {
            const double dx = (x - cx) / c.scale;
            const double dy = (y - cx) / c.scale;
            sx = cx + std::cos(angle) * dx + std::sin(angle) * dy;
            sy = cx - std::sin(angle) * dx + std::cos(angle) * dy;
        });
        auto pair = engine().estimate_pair(prev.frame(), next.frame(), WarpStabilizerMethod::Similarity);
        ASSERT_TRUE(pair) << pair.error().message();
        ASSERT_EQ(pair->resolved_method, 2);
        const auto& m = pair->matrix;
        EXPECT_NEAR(std::atan2(m[3], m[0]) * 180.0 / std::numbers::pi, c.degrees, 0.1);
        EXPECT_NEAR(std::hypot(m[0], m[3]), c.scale, 0.005);
        const auto centre = map_pixels(m, cx, cx, S, S);
        EXPECT_NEAR(centre[0], cx, 0.25);
        EXPECT_NEAR(centre[1], cx, 0.25);
    }
}

TEST(WarpMotionEngine, FindsAProjectiveWarpToHalfAPixelAtTheCorners) {
    constexpr std::uint32_t W = 320;
    constexpr std::uint32_t H = 240;
    const Luma prev = still(W, H);
    // A gentle keystone with a shift, in normalised coordinates.
    const Matrix truth{1.01, 0.01, 0.005, -0.008, 1.0, 0.01, 0.02, -0.015, 1.0};
    // Its inverse samples the texture for each pixel of the later frame.
    const auto invert = [](const Matrix& m) {
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        return Matrix{(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                      (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                      (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                      (m[0] * m[4] - m[1] * m[3]) / det};
    };
    const Matrix inverse = invert(truth);
    const Luma next = picture(W, H, [&](double x, double y, double& sx, double& sy) {
        const auto p = map_pixels(inverse, x, y, W, H);
        sx = p[0];
        sy = p[1];
    });
    auto pair = engine().estimate_pair(prev.frame(), next.frame(), WarpStabilizerMethod::Homography);
    ASSERT_TRUE(pair) << pair.error().message();
    ASSERT_EQ(pair->resolved_method, 1);
    for (const auto& corner : {std::array<double, 2>{0, 0}, {W, 0}, {W, H}, {0, H}}) {
        const auto expected = map_pixels(truth, corner[0], corner[1], W, H);
        const auto found = map_pixels(pair->matrix, corner[0], corner[1], W, H);
        EXPECT_NEAR(found[0], expected[0], 0.5) << corner[0] << "," << corner[1];
        EXPECT_NEAR(found[1], expected[1], 0.5) << corner[0] << "," << corner[1];
    }

    // Subspace gives the mesh over the same projective base.
    auto meshed = engine().estimate_pair(prev.frame(), next.frame(), WarpStabilizerMethod::Subspace);
    ASSERT_TRUE(meshed) << meshed.error().message();
    ASSERT_EQ(meshed->resolved_method, 0);
    ASSERT_TRUE(meshed->mesh);
    EXPECT_EQ(meshed->mesh->nodes.size(), 20u);
    EXPECT_EQ(meshed->mesh->width, W);
    EXPECT_EQ(meshed->mesh->cols, 5u);
}

TEST(WarpMotionEngine, AFlatPairFallsThroughEveryModelToTheIdentity) {
    const Luma flat{64, 48, std::vector<std::uint8_t>(64 * 48, 128)};
    for (std::uint32_t code = 0; code <= 3; ++code) {
        auto pair = engine().estimate_pair(flat.frame(), flat.frame(), static_cast<WarpStabilizerMethod>(code));
        ASSERT_TRUE(pair) << pair.error().message();
        EXPECT_EQ(pair->resolved_method, -1);
        EXPECT_EQ(pair->requested_method, code);
        EXPECT_EQ(pair->matrix, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_EQ(pair->candidates, 0u);
        EXPECT_FALSE(pair->mesh);
    }
}

TEST(WarpMotionEngine, RefusesInputsOutsideTheNativeAbi) {
    const std::vector<std::uint8_t> bytes(100 * 40, 0);
    const struct {
        std::size_t length;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t stride;
        const char* reason;
    } frames[] = {
        {bytes.size(), 0, 40, 100, "luma dimensions or stride are outside the native ABI"},
        {bytes.size(), 100, 40, 99, "luma dimensions or stride are outside the native ABI"},
        {bytes.size(), 100, 40, 0x80000000u, "luma dimensions or stride are outside the native ABI"},
        {bytes.size() - 1, 100, 40, 100, "luma buffer is shorter than stride times height"},
    };
    for (const auto& f : frames) {
        auto frame = WarpLumaFrame::create(std::span(bytes.data(), f.length), f.width, f.height, f.stride);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().message(), std::string("invalid Dozu Zivedideru analysis input: ") + f.reason);
    }
    const auto small = *WarpLumaFrame::tightly_packed(bytes, 32, 40);
    const auto other = *WarpLumaFrame::tightly_packed(bytes, 40, 40);
    EXPECT_EQ(engine().estimate_pair(small, small, WarpStabilizerMethod::Translation).error().message(),
              "invalid Dozu Zivedideru analysis input: adjacent luma frames must share dimensions larger than 32 pixels");
    EXPECT_FALSE(engine().estimate_pair(other, *WarpLumaFrame::tightly_packed(bytes, 41, 40),
                                        WarpStabilizerMethod::Translation));
    EXPECT_EQ(warp_method_from_code(4).error().message(),
              "invalid Dozu Zivedideru analysis input: method 4 is outside 0..=3");
}

TEST(WarpMotionEngine, SmoothsPathsIntoOneCorrectionPerFrame) {
    std::vector<WarpStabilizerPairMotion> pairs;
    for (int k = 0; k < 29; ++k) {
        WarpStabilizerPairMotion pair;
        pair.requested_method = 3;
        pair.resolved_method = 3;
        // A jitter of ±4 px at 320 px around a still camera.
        pair.matrix = {1, 0, (k % 2 == 0 ? 4.0 : -4.0) / 320.0, 0, 1, 0, 0, 0, 1};
        pair.inlier_ratio = 0.9;
        pair.candidates = 100;
        pair.inliers = 90;
        pairs.push_back(pair);
    }
    auto corrections = engine().smooth_projective_path(pairs, 30.0, 50.0);
    ASSERT_TRUE(corrections) << corrections.error().message();
    EXPECT_EQ(corrections->size(), 30u);
    for (const auto& c : *corrections) {
        EXPECT_GE(c.auto_scale, 1.0);
        EXPECT_LE(c.auto_scale, 8.0);
    }

    auto one = engine().smooth_projective_path({}, 30.0, 50.0);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().auto_scale, 1.0);

    const struct {
        double fps;
        double smoothness;
        const char* reason;
    } refused[] = {
        {0.5, 50, "frame rate must be within 1..=1000"},
        {NAN, 50, "frame rate must be within 1..=1000"},
        {30, 100.5, "smoothness must be within 0..=100"},
        {30, -1, "smoothness must be within 0..=100"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(engine().smooth_projective_path(pairs, r.fps, r.smoothness).error().message(),
                  std::string("invalid Dozu Zivedideru analysis input: ") + r.reason);
    }
    auto mixed = pairs;
    mixed[3].mesh.emplace();
    EXPECT_EQ(engine().smooth_projective_path(mixed, 30, 50).error().message(),
              "invalid Dozu Zivedideru analysis input: Subspace mesh pairs require the mesh temporal smoother and "
              "cannot be flattened");
}

TEST(WarpMotionEngine, SmoothsMeshPathsAndChecksTheirPairsFirst) {
    constexpr std::uint32_t W = 320;
    constexpr std::uint32_t H = 240;
    std::vector<WarpStabilizerPairMotion> pairs;
    for (int k = 0; k < 9; ++k) {
        WarpStabilizerPairMotion pair;
        pair.requested_method = 0;
        pair.resolved_method = 0;
        pair.matrix = {1, 0, (k % 2 == 0 ? 2.0 : -2.0) / W, 0, 1, 0, 0, 0, 1};
        pair.inlier_ratio = 0.8;
        pair.candidates = 50;
        pair.inliers = 40;
        WarpStabilizerPairMesh mesh{std::vector<WarpStabilizerMeshNode>(20, {0.0, 0.0, 0.5}), 0.8, W, H, 5, 4};
        pair.mesh = mesh;
        pairs.push_back(pair);
    }
    // A pair whose mesh estimate fell back to a projective model.
    pairs[4].mesh.reset();
    pairs[4].resolved_method = 3;
    auto corrections = engine().smooth_mesh_path(pairs, W, H, 30.0, 40.0);
    ASSERT_TRUE(corrections) << corrections.error().message();
    ASSERT_EQ(corrections->size(), 10u);
    for (const auto& c : *corrections) {
        EXPECT_EQ(c.source_points.size(), 20u);
        EXPECT_EQ(c.destination_points.size(), 20u);
        EXPECT_EQ(c.auto_scale, corrections->front().auto_scale);
    }

    const struct {
        std::function<void(std::vector<WarpStabilizerPairMotion>&)> change;
        const char* reason;
    } refused[] = {
        {[](auto& p) { p[0].requested_method = 1; }, "mesh smoothing requires Subspace-requested motion pairs"},
        {[](auto& p) { p[0].inlier_ratio = 1.5; }, "mesh smoothing received invalid projective pair metadata"},
        {[](auto& p) { p[4].resolved_method = 0; }, "Subspace pair mesh and fallback metadata disagree"},
        {[](auto& p) { p[1].mesh->width = 321; }, "Subspace pair mesh does not match the analysis geometry"},
        {[](auto& p) { p[1].mesh->nodes.pop_back(); }, "Subspace pair mesh does not match the analysis geometry"},
    };
    for (const auto& r : refused) {
        auto changed = pairs;
        r.change(changed);
        EXPECT_EQ(engine().smooth_mesh_path(changed, W, H, 30.0, 40.0).error().message(),
                  std::string("invalid Dozu Zivedideru analysis input: ") + r.reason);
    }
    EXPECT_EQ(engine().smooth_mesh_path(pairs, 32, H, 30.0, 40.0).error().message(),
              "invalid Dozu Zivedideru analysis input: mesh analysis dimensions must be within 33..=i32::MAX");
}

}  // namespace
}  // namespace tavik::mlt
