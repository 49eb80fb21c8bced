#include "gaussian_blur_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<uint16_t> blurred(std::vector<uint16_t> pixels, int width, int height, double sigma) {
    const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(sigma);
    std::vector<float> scratch(static_cast<size_t>(width) * height * 4);
    EXPECT_EQ(tavik_gaussian_blur_rgba64(pixels.data(), width, height, width * 8, &c, scratch.data()), 0);
    return pixels;
}

TEST(GaussianBlurCoefficients, DegenerateSigmasGiveTheIdentity) {
    for (double sigma : {0.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-30}) {
        const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(sigma);
        EXPECT_EQ(tavik_gaussian_blur_is_identity(&c), 1) << sigma;
        EXPECT_EQ(c.nu, 0.0f);
        EXPECT_EQ(c.boundary, 1.0f);
        EXPECT_EQ(c.postscale, 1.0f);
    }
}

TEST(GaussianBlurCoefficients, PoleMatchesTheVarianceAndSignIsIgnored) {
    for (double sigma : {0.5, 2.0, 10.0}) {
        const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(sigma);
        const tavik_gaussian_blur negative = tavik_gaussian_blur_for_sigma(-sigma);
        EXPECT_EQ(c.nu, negative.nu);
        EXPECT_EQ(c.postscale, negative.postscale);
        // The two-sided kernel a^|n| has variance 2a / (1 - a)^2.
        const double a = c.nu;
        EXPECT_NEAR(2 * a / ((1 - a) * (1 - a)), sigma * sigma, 1e-4 * sigma * sigma);
        EXPECT_NEAR(c.boundary, 1 / (1 - a), 1e-5);
        EXPECT_NEAR(c.postscale, std::pow(1 - a, 4), 1e-6);
    }
}

TEST(GaussianBlurCode, ClampsAndRoundsHalvesToEven) {
    const tavik_gaussian_blur identity = tavik_gaussian_blur_for_sigma(0);
    struct Case {
        float value;
        int code;
    };
    const Case cases[] = {{2.5f, 2}, {3.5f, 4}, {-4.0f, 0}, {std::nanf(""), 0}, {70000.0f, 65535}, {65534.6f, 65535}};
    for (const Case& c : cases) {
        EXPECT_EQ(tavik_gaussian_blur_code(&identity, c.value), c.code) << c.value;
    }
}

TEST(GaussianBlurImage, FlatStaysFlatAndOnePixelKeepsItsValue) {
    for (int size : {1, 3, 17}) {
        std::vector<uint16_t> flat(static_cast<size_t>(size) * size * 4, 40000);
        for (uint16_t v : blurred(flat, size, size, 3.0)) {
            EXPECT_NEAR(v, 40000, 1) << size;
        }
    }
}

TEST(GaussianBlurImage, OnePixelWideColumnBlursLikeTheSameRow) {
    // Far from the edges the kernel is symmetric; near the end of a line the
    // backward pass starts from the forward value held constant, so only the
    // middle is checked for symmetry.
    std::vector<uint16_t> line(41 * 4, 0);
    line[20 * 4] = 65535;
    line[20 * 4 + 3] = 65535;
    EXPECT_EQ(blurred(line, 1, 41, 1.5), blurred(line, 41, 1, 1.5));
    const auto out = blurred(line, 41, 1, 1.5);
    EXPECT_LT(out[20 * 4], 65535);
    EXPECT_GT(out[19 * 4], 0);
    EXPECT_NEAR(out[19 * 4], out[21 * 4], 1);
    EXPECT_NEAR(out[16 * 4], out[24 * 4], 1);
}

TEST(GaussianBlurImage, RefusesBadArguments) {
    const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(2);
    std::vector<uint16_t> pixels(16, 7);
    std::vector<float> scratch(16);
    EXPECT_EQ(tavik_gaussian_blur_rgba64(pixels.data(), 2, 2, 15, &c, scratch.data()), 1);
    EXPECT_EQ(tavik_gaussian_blur_rgba64(pixels.data(), 0, 2, 16, &c, scratch.data()), 1);
    EXPECT_EQ(tavik_gaussian_blur_rgba64(pixels.data(), 2, 2, 16, &c, nullptr), 1);
    EXPECT_EQ(pixels, std::vector<uint16_t>(16, 7));
}

} // namespace
