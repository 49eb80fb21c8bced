#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"
#include "rgb_curves_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace tavik::module::test {
namespace {

std::string curve_text(const std::function<double(int)>& value) {
    std::string text;
    char number[40];
    for (int k = 0; k < 256; ++k) {
        std::snprintf(number, sizeof number, k == 0 ? "%.17g" : ",%.17g", value(k));
        text += number;
    }
    return text;
}

const std::string kIdentity = curve_text([](int k) { return k / 255.0; });

class RgbCurvesFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

// Each channel curve lands on master samples (j / 255 lands on code 257 j),
// so the folded curve at every 8-bit input is a master sample: the 1-D
// table the peer reads holds exactly those, and channel-then-master order,
// channel routing and narrowing are all checked.
TEST_F(RgbCurvesFilter, MatchesLut1dOfTheFoldedCurves) {
    auto master = [](int k) { return std::round(1e6 * (0.1 + 0.8 * std::pow(k / 255.0, 0.6))) / 1e6; };
    auto red = [](int k) { return 255 - k; };
    auto green = [](int k) { return std::min(255, 2 * k); };
    auto blue = [](int k) { return k / 2; };
    std::string cube = "LUT_1D_SIZE 256\n";
    char row[96];
    for (int k = 0; k < 256; ++k) {
        std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", master(red(k)), master(green(k)), master(blue(k)));
        cube += row;
    }
    const auto cube_path = scratch_dir() / "rgb_curves_folded.cube";
    std::ofstream(cube_path) << cube;
    const auto path = make_png("testsrc2=size=64x48", "rgb_curves_source").string();
    const RgbaImage ours = filtered_image(profile_, path,
                                          {{"tavik.rgb_curves",
                                            {{"master", curve_text(master)},
                                             {"red", curve_text([&](int k) { return red(k) / 255.0; })},
                                             {"green", curve_text([&](int k) { return green(k) / 255.0; })},
                                             {"blue", curve_text([&](int k) { return blue(k) / 255.0; })}}}});
    const RgbaImage peer =
        filtered_image(profile_, path, {{"avfilter.lut1d", {{"av.file", cube_path.string()}, {"av.interp", "linear"}}}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_LE(max_rgb_difference(ours, peer), 1);
}

TEST_F(RgbCurvesFilter, IdentityPassesThroughBadTextsFailAndPlansHoldTheirTable) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.rgb_curves", nullptr);
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    // No curves set: nothing to apply, and nothing is fetched.
    Upstream missing;
    EXPECT_EQ(run_filter_image(filter, missing, mlt_image_rgba).status, 1);
    EXPECT_EQ(missing.asked_format, -1);
    for (const char* name : {"master", "red", "green", "blue"}) mlt_properties_set(properties, name, kIdentity.c_str());
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(filter, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);

    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindRgbCurves);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 0);

    const std::string zero = curve_text([](int) { return 0.0; });
    mlt_properties_set(properties, "red", zero.c_str());
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    // A new curve replaces the filter's table; the planned frame keeps its own.
    mlt_properties_set(properties, "red", kIdentity.c_str());
    mlt_properties_set(properties, "green", zero.c_str());
    Upstream pixels;
    pixels.pixels = {200, 100, 50, 255, 10, 20, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(run_filter_image(filter, pixels, mlt_image_rgba).status, 0);
    EXPECT_EQ(pixels.pixels[0], 200);
    EXPECT_EQ(pixels.pixels[1], 0);
    uint16_t planned[4] = {51400, 25700, 12850, 65535};
    EXPECT_EQ(effect->apply_cpu(planned, 1, 1, &op), 0);
    EXPECT_EQ(planned[0], 0);
    EXPECT_EQ(planned[1], 25700);
    EXPECT_EQ(planned[3], 65535);

    std::string bad = kIdentity;
    bad.back() = '2'; // last sample 2, outside [0, 1]
    mlt_properties_set(properties, "blue", bad.c_str());
    Upstream refused;
    EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
    EXPECT_EQ(refused.asked_format, -1);
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 1);
    mlt_properties_set(properties, "blue", (kIdentity + ",").c_str());
    EXPECT_EQ(run_filter_image(filter, refused, mlt_image_rgba).status, 1);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
