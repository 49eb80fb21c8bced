#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace tavik::module::test {
namespace {

std::string write_cube(const std::string& name, const std::string& text) {
    const auto path = scratch_dir() / (name + ".cube");
    std::ofstream(path) << text;
    return path.string();
}

// A curved, channel-mixing 3D table over a widened domain, so the peer and
// the filter must agree on interpolation and on the domain alike. The peer
// reads only domains from 0 at least one unit wide; narrower ones are
// covered by the kernel's own worked values.
std::string graded_3d(int n) {
    std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\nDOMAIN_MAX 1.25 2 1.5\n";
    char row[128];
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const double x = r / double(n - 1), y = g / double(n - 1), z = b / double(n - 1);
                std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", std::pow(x, 0.7) * 0.8 + 0.2 * z,
                              0.5 * y + 0.5 * x * z, std::sqrt(z) * 0.9 + 0.1 * y);
                text += row;
            }
        }
    }
    return text;
}

std::string graded_1d(int n) {
    std::string text = "LUT_1D_SIZE " + std::to_string(n) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1.5 1 2\n";
    char row[128];
    for (int i = 0; i < n; ++i) {
        const double x = i / double(n - 1);
        std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", x * x, std::sqrt(x), 1.0 - x);
        text += row;
    }
    return text;
}

class LutFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

TEST_F(LutFilter, MatchesLut3dTetrahedral) {
    const auto source = make_png("testsrc2=size=64x48", "lut_source").string();
    const auto cube = write_cube("graded3d", graded_3d(9));
    const RgbaImage ours = filtered_image(profile_, source, {{"tavik.lut", {{"path", cube}}}});
    const RgbaImage peer =
        filtered_image(profile_, source, {{"avfilter.lut3d", {{"av.file", cube}, {"av.interp", "tetrahedral"}}}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(LutFilter, OneDimensionalTableMatchesLut1d) {
    const auto source = make_png("testsrc2=size=64x48", "lut_source").string();
    const auto cube = write_cube("graded1d", graded_1d(17));
    const RgbaImage ours = filtered_image(profile_, source, {{"tavik.lut", {{"path", cube}}}});
    const RgbaImage peer =
        filtered_image(profile_, source, {{"avfilter.lut1d", {{"av.file", cube}, {"av.interp", "linear"}}}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(LutFilter, ABadPathFailsEveryFrameBeforeTheFetchUntilCorrected) {
    const auto good = write_cube("invert", "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.lut", good.c_str());
    ASSERT_NE(filter, nullptr);
    Upstream first;
    first.pixels[0] = 200;
    EXPECT_EQ(run_filter_image(filter, first, mlt_image_rgba).status, 0);
    EXPECT_EQ(first.pixels[0], 55);

    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "path", (scratch_dir() / "absent.cube").c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        Upstream refused;
        EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
        EXPECT_EQ(refused.asked_format, -1);
    }
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindLut);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);
    EXPECT_EQ(active, 0);

    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "path", good.c_str());
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    uint16_t deep[4] = {0, 65535, 1000, 3};
    EXPECT_EQ(effect->apply_cpu(deep, 1, 1, &op), 0);
    EXPECT_EQ(deep[0], 65535);
    EXPECT_EQ(deep[1], 0);
    // The frame holds the operation's reference; closing it releases it.
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
