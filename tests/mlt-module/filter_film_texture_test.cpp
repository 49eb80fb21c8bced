#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tavik::module::test {
namespace {

class FilmTextureFilter : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(128, 96);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

struct Statistics {
    double mean = 0;
    double deviation = 0;
};

// Of the red channel's difference from a flat grey of 128.
Statistics grey_noise(const RgbaImage& image) {
    double sum = 0;
    double squares = 0;
    const double n = image.pixels.size() / 4.0;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const double d = image.pixels[i] - 128.0;
        sum += d;
        squares += d * d;
    }
    const double mean = sum / n;
    return {mean, std::sqrt(squares / n - mean * mean)};
}

// Grain amount a spreads a triangle over +-255 a codes (deviation 255 a /
// sqrt 6); ffmpeg's uniform noise of strength S spreads +-S / 2 (deviation
// S / sqrt 12): a = 0.1 matches S = 36.
TEST_F(FilmTextureFilter, GrainStatisticsMatchNoiseAndChangeEveryFrame) {
    const auto grey = make_png("color=c=0x808080:s=128x96", "film_grey").string();
    // On the CPU throughout: the GPU path's programs may become ready
    // between two renders, and its single precision may round differently.
    const std::vector<FilterSpec> grain{{"tavik.grain", {{"amount", "0.1"}, {"gpu", "0"}}}};
    const RgbaImage first = filtered_image(profile_, grey, grain, nullptr, 0);
    const RgbaImage again = filtered_image(profile_, grey, grain, nullptr, 0);
    const RgbaImage next = filtered_image(profile_, grey, grain, nullptr, 1);
    const RgbaImage peer =
        filtered_image(profile_, grey, {{"avfilter.noise", {{"av.alls", "36"}, {"av.allf", "t+u"}}}});
    ASSERT_EQ(first.width, 128);
    ASSERT_EQ(peer.width, 128);
    EXPECT_EQ(first.pixels, again.pixels);
    EXPECT_NE(first.pixels, next.pixels);
    const Statistics ours = grey_noise(first);
    const Statistics theirs = grey_noise(peer);
    EXPECT_LT(std::abs(ours.mean), 0.3);
    EXPECT_LT(std::abs(theirs.mean), 0.3);
    EXPECT_NEAR(ours.deviation / theirs.deviation, 1.0, 0.05) << ours.deviation << " " << theirs.deviation;
}

// The glow is a bright pass, blurred, screened back over the picture; the
// peer builds the same from geq, gblur and blend, its Gaussian standing in
// for two box passes (at full size for radius 3, at a quarter of the size
// for radius 20).
TEST_F(FilmTextureFilter, GlowMatchesABlurredBrightPassScreenedBack) {
    const auto path = make_png("testsrc2=size=128x96", "film_glow_source").string();
    const char* bright = "clip((max(max(r(X\\,Y)\\,g(X\\,Y))\\,b(X\\,Y))-153)/25.5\\,0\\,1)";
    struct Case {
        const char* radius;
        double sigma;
    };
    for (const Case c : {Case{"3", 3.5}, Case{"20", 22.0}}) {
        const RgbaImage ours = filtered_image(
            profile_, path, {{"tavik.glow", {{"amount", "0.8"}, {"radius", c.radius}, {"threshold", "0.6"}}}});
        char chain[1024];
        std::snprintf(chain, sizeof chain,
                      "format=gbrp,split[a][b];[b]geq=r=r(X\\,Y)*%s:g=g(X\\,Y)*%s:b=b(X\\,Y)*%s,gblur=sigma=%g,"
                      "lutrgb=r=val*0.8:g=val*0.8:b=val*0.8[l];[a][l]blend=all_mode=screen",
                      bright, bright, bright, c.sigma);
        const RgbaImage peer = ffmpeg_rgba(path, chain);
        ASSERT_EQ(ours.width, 128);
        ASSERT_EQ(peer.width, 128);
        EXPECT_GE(psnr_rgb(ours, peer), 30.0) << c.radius;
    }
}

TEST_F(FilmTextureFilter, ZeroAmountPassesThroughBadSettingsFailAndPlansNeedTheGpu) {
    mlt_filter glow = mlt_factory_filter(profile_, "tavik.glow", nullptr);
    ASSERT_NE(glow, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(glow);
    EXPECT_EQ(mlt_properties_get_int(properties, "glow"), 1);
    EXPECT_EQ(mlt_properties_get_double(properties, "amount"), 1.0);
    mlt_properties_set_double(properties, "amount", 0);
    Upstream untouched;
    untouched.format = mlt_image_yuv422;
    EXPECT_EQ(run_filter_image(glow, untouched, mlt_image_yuv422).status, 0);
    EXPECT_EQ(untouched.asked_format, mlt_image_yuv422);
    for (const auto& [name, value] : {std::pair{"amount", "2.5"}, std::pair{"radius", "201"},
                                      std::pair{"threshold", "1.2"}}) {
        mlt_properties_set_double(properties, "amount", 1.0);
        mlt_properties_set(properties, name, value);
        Upstream refused;
        EXPECT_EQ(run_filter_image(glow, refused, mlt_image_rgba).status, 1) << name;
        EXPECT_EQ(refused.asked_format, -1) << name;
        mlt_properties_set_double(properties, "radius", 60);
        mlt_properties_set_double(properties, "threshold", 0.5);
    }
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindFilm);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(tavik_gpu_effect_for_image(effect->get_image), effect);
    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    mlt_properties_set_double(properties, "amount", 1.0);
    EXPECT_EQ(effect->operation(glow, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    mlt_properties_set_int(properties, "gpu", 0);
    EXPECT_EQ(effect->operation(glow, frame, &op, &active), 1);
    mlt_frame_close(frame);
    mlt_filter_close(glow);

    mlt_filter grain = mlt_factory_filter(profile_, "tavik.grain", nullptr);
    ASSERT_NE(grain, nullptr);
    EXPECT_EQ(mlt_properties_get_int(MLT_FILTER_PROPERTIES(grain), "glow"), 0);
    mlt_properties_set(MLT_FILTER_PROPERTIES(grain), "amount", "1.5");
    Upstream refused;
    EXPECT_EQ(run_filter_image(grain, refused, mlt_image_rgba).status, 1);
    mlt_filter_close(grain);
}

} // namespace
} // namespace tavik::module::test
