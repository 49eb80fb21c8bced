#include "gaussian_blur_pixels.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The recursions written plainly, one channel of one line at a time with
// libm's fmaf, fmin and nearbyint: the kernels run pixels, rows and chunks
// side by side, and must give these bits exactly.
void plain_line(float* v, ptrdiff_t count, ptrdiff_t step, const tavik_gaussian_blur& c) {
    v[0] *= c.boundary;
    for (ptrdiff_t n = 1; n < count; ++n) {
        v[n * step] = std::fmaf(c.nu, v[(n - 1) * step], v[n * step]);
    }
    v[(count - 1) * step] *= c.boundary;
    for (ptrdiff_t n = count - 2; n >= 0; --n) {
        v[n * step] = std::fmaf(c.nu, v[(n + 1) * step], v[n * step]);
    }
}

std::vector<uint16_t> plain_blur(const std::vector<uint16_t>& pixels, int width, int height, double sigma) {
    const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(sigma);
    std::vector<float> v(pixels.begin(), pixels.end());
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        for (int k = 0; k < 4; ++k) {
            plain_line(v.data() + y * pitch + k, width, 4, c);
        }
    }
    for (ptrdiff_t i = 0; i < pitch; ++i) {
        plain_line(v.data() + i, height, pitch, c);
    }
    std::vector<uint16_t> out(pixels.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const float s = v[i] * c.postscale;
        out[i] = s > 0.0f ? static_cast<uint16_t>(std::nearbyint(std::fmin(s, 65535.0f))) : 0;
    }
    return out;
}

TEST(GaussianBlurImage, KernelsGiveThePlainRecursionsBits) {
    struct Case {
        int width, height;
        double sigma;
    };
    // Widths around the kernels' chunk of sixteen samples, odd row counts
    // for the paired rows, and a sigma far wider than
    // the picture.
    const Case cases[] = {{1, 1, 2.0}, {3, 5, 0.8}, {4, 4, 3.0}, {5, 7, 1.5}, {37, 9, 6.0}, {64, 3, 40.0}};
    for (const Case& k : cases) {
        std::vector<uint16_t> wide(static_cast<size_t>(k.width) * k.height * 4);
        uint32_t state = 12345;
        for (uint16_t& v : wide) {
            state = state * 1664525u + 1013904223u;
            const uint32_t r = state >> 16;
            v = r % 7 == 0 ? 65535 : r % 11 == 0 ? 0 : static_cast<uint16_t>(r);
        }
        const std::vector<uint16_t> expected = plain_blur(wide, k.width, k.height, k.sigma);
        EXPECT_EQ(blurred(wide, k.width, k.height, k.sigma), expected) << k.width << "x" << k.height;

        // The 8-bit path: codes widened, blurred, narrowed.
        std::vector<uint8_t> narrow(wide.size());
        std::vector<uint16_t> widened(wide.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            narrow[i] = static_cast<uint8_t>(wide[i] >> 8);
            widened[i] = tavik::module::widen8(narrow[i]);
        }
        const std::vector<uint16_t> expected_wide = plain_blur(widened, k.width, k.height, k.sigma);
        const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(k.sigma);
        std::vector<float> scratch(wide.size());
        const int stride = k.width * 4;
        tavik::module::gaussian_blur_load_rgba(narrow.data(), k.width, stride, 0, k.height, scratch.data());
        tavik_gaussian_blur_rows(scratch.data(), k.width, 0, k.height, &c);
        // Columns in two bands, as the service's slices run them.
        const int half = k.width / 2;
        tavik::module::gaussian_blur_columns_store_rgba(scratch.data(), narrow.data(), k.width, k.height, stride, 0,
                                                        half, &c);
        tavik::module::gaussian_blur_columns_store_rgba(scratch.data(), narrow.data(), k.width, k.height, stride,
                                                        half, k.width, &c);
        for (size_t i = 0; i < narrow.size(); ++i) {
            ASSERT_EQ(narrow[i], tavik::module::narrow16(expected_wide[i])) << k.width << "x" << k.height << " at " << i;
        }
    }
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
