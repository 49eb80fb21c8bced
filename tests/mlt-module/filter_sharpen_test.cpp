#include "mlt-module/support/still_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module::test {
namespace {

class SharpenFilter : public StillFixture {
protected:
    RgbaImage sharpened(const PropertyList& properties) const { return through("tavik.sharpen", properties); }
};

TEST_F(SharpenFilter, AmountsThatRoundToNothingPassThrough) {
    const RgbaImage plain = sharpened({{"amount", "0"}});
    ASSERT_EQ(plain.width, 64);
    for (const char* amount : {"-1", "nan", "0.00001"}) {
        EXPECT_EQ(sharpened({{"amount", amount}}).pixels, plain.pixels) << amount;
    }
    EXPECT_NE(sharpened({}).pixels, plain.pixels); // the default amount is 1
}

TEST_F(SharpenFilter, AmountsAboveFiveActAsFive) {
    for (const char* linear : {"0", "1"}) {
        EXPECT_EQ(sharpened({{"amount", "7"}, {"linear_working", linear}}).pixels,
                  sharpened({{"amount", "5"}, {"linear_working", linear}}).pixels);
    }
}

TEST_F(SharpenFilter, MatchesUnsharpOnTheSameMask) {
    // unsharp's 5x5 mask is the same binomial blur; it sharpens luma only,
    // like the display mode.
    for (const char* amount : {"0.5", "1.5"}) {
        const RgbaImage ours = sharpened({{"amount", amount}});
        const RgbaImage peer = through("avfilter.unsharp",
                                              {{"av.luma_msize_x", "5"},
                                               {"av.luma_msize_y", "5"},
                                               {"av.luma_amount", amount},
                                               {"av.chroma_amount", "0"}});
        ASSERT_EQ(peer.width, 64);
        EXPECT_GE(psnr_rgb(ours, peer), 35.0) << amount;
    }
}

} // namespace
} // namespace tavik::module::test
