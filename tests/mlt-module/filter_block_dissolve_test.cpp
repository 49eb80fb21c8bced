#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"

namespace tavik::module::test {
namespace {

using BlockDissolveFilter = StillFixture;

TEST_F(BlockDissolveFilter, HalfDissolvedMatchesItsGoldenPicture) {
    const RgbaImage out =
        through("tavik.block_dissolve", {{"block_width", "8"}, {"block_height", "6"}, {"completion", "50"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "block_dissolve_8x6_50"), "");
}

TEST_F(BlockDissolveFilter, ZeroCompletionPassesThroughAndBadSizesFail) {
    EXPECT_EQ(through("tavik.block_dissolve", {}).pixels, source().pixels);
    EXPECT_EQ(status_of("tavik.block_dissolve", {{"completion", "10"}, {"block_width", "0.4"}}), 1);
    EXPECT_EQ(status_of("tavik.block_dissolve", {{"completion", "120"}}), 1);
    EXPECT_EQ(status_of("tavik.block_dissolve", {{"completion", "20"}, {"block_height", "1.5"}}), 0);
}

} // namespace
} // namespace tavik::module::test
