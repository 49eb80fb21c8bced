#include "mlt-module/support/still_fixture.hpp"

#include <string>

namespace tavik::module::test {
namespace {

using PosterizeFilter = StillFixture;

TEST_F(PosterizeFilter, MatchesLutrgbWithTheSameTable) {
    for (int levels : {2, 3, 4, 7, 255}) {
        const int n = levels - 1;
        const std::string expression = "trunc((" + std::to_string(n / 2) + "+trunc((val*" + std::to_string(n) +
                                       "+127)/255)*255)/" + std::to_string(n) + ")";
        const RgbaImage ours = through("tavik.posterize", {{"levels", std::to_string(levels)}});
        const RgbaImage peer =
            through("avfilter.lutrgb", {{"av.r", expression}, {"av.g", expression}, {"av.b", expression}});
        ASSERT_EQ(ours.width, 64);
        ASSERT_EQ(peer.width, 64);
        EXPECT_LE(max_rgb_difference(ours, peer), 1) << levels;
    }
}

TEST_F(PosterizeFilter, AllLevelsPassThroughAndInvalidCountsFail) {
    EXPECT_EQ(through("tavik.posterize", {{"levels", "256"}}).pixels, source().pixels);
    for (const char* levels : {"1", "257"}) {
        EXPECT_EQ(status_of("tavik.posterize", {{"levels", levels}}), 1) << levels;
    }
}

} // namespace
} // namespace tavik::module::test
