#include "gaussian_blur_pixels.hpp"
#include "mlt-module/support/still_fixture.hpp"
#include "pixel_formats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

using GaussianBlurFilter = StillFixture;

TEST_F(GaussianBlurFilter, ZeroSigmaLeavesThePictureUntouched) {
    for (const char* sigma : {"0", "-0", "nan"}) {
        const RgbaImage out = through("tavik.gaussian_blur", {{"sigma", sigma}});
        EXPECT_EQ(out.pixels, source().pixels) << sigma;
    }
}

TEST_F(GaussianBlurFilter, MatchesGblurAtTheSameSigma) {
    for (const char* sigma : {"0.8", "2", "5"}) {
        const RgbaImage ours = through("tavik.gaussian_blur", {}, sigma);
        const RgbaImage peer =
            through("avfilter.gblur", {{"av.sigma", sigma}, {"av.steps", "1"}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_GE(psnr_rgb(ours, peer), 40.0) << sigma;
        EXPECT_NE(ours.pixels, source().pixels);
    }
}

// The service slices rows and columns over MLT's pool; the result must be
// the single-threaded 16-bit kernel's, narrowed.
TEST_F(GaussianBlurFilter, SlicedServiceEqualsTheWholeImageKernel) {
    const RgbaImage ours = through("tavik.gaussian_blur", {{"sigma", "3.5"}});
    RgbaImage input = source();
    std::vector<uint16_t> wide(input.pixels.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = widen8(input.pixels[i]);
    }
    const tavik_gaussian_blur c = tavik_gaussian_blur_for_sigma(3.5);
    std::vector<float> scratch(wide.size());
    ASSERT_EQ(tavik_gaussian_blur_rgba64(wide.data(), 64, 48, 64 * 8, &c, scratch.data()), 0);
    std::vector<uint8_t> expected(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        expected[i] = narrow16(wide[i]);
    }
    EXPECT_EQ(ours.pixels, expected);
}

} // namespace
} // namespace tavik::module::test
