#include "mlt-module/support/still_fixture.hpp"

namespace tavik::module::test {
namespace {

using MosaicFilter = StillFixture;

TEST_F(MosaicFilter, AveragedCellsMatchPixelize) {
    // 8 x 6 blocks on 64 x 48 make the 8-pixel squares pixelize draws.
    const RgbaImage ours =
        through("tavik.mosaic", {{"horizontal_blocks", "8"}, {"vertical_blocks", "6"}, {"sharp_colors", "0"}});
    const RgbaImage peer = through("avfilter.pixelize", {{"av.width", "8"}, {"av.height", "8"}, {"av.mode", "avg"}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    EXPECT_GE(psnr_rgb(ours, peer), 30.0);
}

TEST_F(MosaicFilter, SharpCellsTakeTheirCentrePixel) {
    const RgbaImage input = source();
    const RgbaImage ours = through("tavik.mosaic", {{"horizontal_blocks", "8"}, {"vertical_blocks", "6"}});
    ASSERT_EQ(ours.width, 64);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const size_t at = (static_cast<size_t>(y) * 64 + x) * 4;
            const size_t centre = (static_cast<size_t>(y / 8 * 8 + 4) * 64 + (x / 8 * 8 + 4)) * 4;
            ASSERT_EQ(ours.pixels[at], input.pixels[centre]) << x << "," << y;
        }
    }
}

} // namespace
} // namespace tavik::module::test
