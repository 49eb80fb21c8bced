// The scopes' picture conversion: scope scales and their refusal, the
// pixel aspect ratio in the output width, the compare wipe at its split,
// and the opaque blank.

#include "preview/scrub/scrub_scope_pixels.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "src/commands/scrub_scope_support.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scrub {
namespace {

namespace presented = mlt_frame::presented;

std::array<std::uint8_t, 4> rgba_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(ScopeRgba, ScopeScalesGiveTheirSizesAndOthersAreRefusedNamingTheScale) {
    const auto frame = solid(1920, 1080, {1, 2, 3, 255});
    struct Case {
        double scale;
        std::uint32_t width;
        std::uint32_t height;
    };
    for (const Case c : {Case{1.0, 1920, 1080}, Case{0.5, 960, 540}, Case{0.25, 480, 270}, Case{0.125, 240, 135},
                         Case{0.5 + 1e-17, 960, 540}}) {
        auto image = scope_rgba(presented::PresentedPicture{frame}, c.scale);
        ASSERT_TRUE(image) << c.scale;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * 4);
    }
    auto odd = scope_rgba(presented::PresentedPicture{frame}, 0.3);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().to_string(),
              "Edit rejected: invalid scope geometry or scale 0.3; expected 1, 1/2, 1/4, or 1/8");
    auto blank_odd = scope_rgba(presented::PresentedBlank{10, 10}, 2.0);
    ASSERT_FALSE(blank_odd);
    EXPECT_EQ(blank_odd.error().to_string(),
              "Edit rejected: invalid scope geometry or scale 2; expected 1, 1/2, 1/4, or 1/8");
}

TEST(ScopeRgba, TheAspectRatioWidensTheOutputAndBlueAndRedSwap) {
    auto image = scope_rgba(presented::PresentedPicture{solid(960, 1080, {10, 20, 30, 255}, 2.0)}, 0.5);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 960u);
    EXPECT_EQ(image->height, 540u);
    EXPECT_EQ(rgba_at(*image, 500, 300), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));

    for (const double aspect : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(scope_rgba(presented::PresentedPicture{solid(4, 4, {0, 0, 0, 255}, aspect)}, 1.0)) << aspect;
    }
    EXPECT_FALSE(scope_rgba(presented::PresentedPicture{solid(0, 4, {0, 0, 0, 255})}, 1.0));
}

TEST(ScopeRgba, TheCompareWipeShowsEffectsOffLeftOfTheClampedSplit) {
    const auto off = solid(400, 2, {0, 0, 255, 255});   // red
    const auto on = solid(400, 2, {255, 0, 0, 255});    // blue
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
    const std::array<std::uint8_t, 4> blue{0, 0, 255, 255};
    auto wipe = scope_rgba(presented::PresentedCompare{0.25F, off, on}, 1.0);
    ASSERT_TRUE(wipe);
    for (std::uint32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(rgba_at(*wipe, 0, y), red);
        EXPECT_EQ(rgba_at(*wipe, 99, y), red);
        EXPECT_EQ(rgba_at(*wipe, 100, y), blue);
        EXPECT_EQ(rgba_at(*wipe, 399, y), blue);
    }
    auto below = scope_rgba(presented::PresentedCompare{-0.5F, off, on}, 1.0);
    auto above = scope_rgba(presented::PresentedCompare{1.5F, off, on}, 1.0);
    ASSERT_TRUE(below && above);
    EXPECT_EQ(rgba_at(*below, 0, 0), blue) << "below 0 counts as 0";
    EXPECT_EQ(rgba_at(*above, 399, 1), red) << "above 1 counts as 1";

    auto diverged = scope_rgba(presented::PresentedCompare{0.5F, off, solid(200, 2, {0, 0, 0, 255})}, 0.3);
    ASSERT_FALSE(diverged);
    EXPECT_EQ(diverged.error().to_string(), "Playback error: compare scope frame dimensions diverged")
        << "checked before the scale";
}

TEST(ScopeRgba, ABlankIsOpaqueBlackAtTheScaledSize) {
    auto blank = scope_rgba(presented::PresentedBlank{1920, 1080}, 0.25);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->width, 480u);
    EXPECT_EQ(blank->height, 270u);
    for (std::size_t i = 0; i < blank->pixels.size(); i += 4) {
        ASSERT_EQ(blank->pixels[i] | blank->pixels[i + 1] | blank->pixels[i + 2], 0);
        ASSERT_EQ(blank->pixels[i + 3], 255);
    }
    EXPECT_FALSE(scope_rgba(presented::PresentedBlank{0, 10}, 1.0));
}

TEST(ScopeRgba, PaddedRowsAndShortBuffersAreHandled) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->width = 2;
    frame->height = 2;
    frame->stride = 12;
    frame->bytes.buffer() = {10, 20, 30, 40, 11, 21, 31, 41, 0, 0, 0, 0, 12, 22, 32, 42, 13, 23, 33, 43, 0, 0, 0, 0};
    auto image = scope_rgba(presented::PresentedPicture{frame}, 1.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{30, 20, 10, 40, 31, 21, 11, 41, 32, 22, 12, 42, 33, 23, 13, 43}));

    auto short_frame = std::make_shared<mlt::timeline::BgraFrame>();
    short_frame->width = 4;
    short_frame->height = 4;
    short_frame->stride = 16;
    short_frame->bytes.buffer().resize(20);
    EXPECT_FALSE(scope_rgba(presented::PresentedPicture{short_frame}, 1.0)) << "never read past the buffer";
}

}  // namespace
}  // namespace tavik::commands::scrub
