// PNG pictures of graphic frames: checkerboard, backdrop, trimming, fitting,
// and thumbnails and strips through the installed renderer.

#include "html_composition/images.hpp"

#include <gtest/gtest.h>

#include "html_composition/thumbnail.hpp"
#include "utils/png_decode.hpp"

namespace tavik::html_composition_frames {
namespace {

utils::PngPicture decoded(const std::optional<Png>& png) {
    EXPECT_TRUE(png);
    if (!png) return {};
    auto picture = utils::decode_png_rgba(*png, 1u << 24);
    EXPECT_TRUE(picture) << picture.error();
    return picture ? std::move(*picture) : utils::PngPicture{};
}

// A premultiplied BGRA frame of one colour.
HtmlFrame solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra) {
    HtmlFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) std::copy(bgra.begin(), bgra.end(), f.pixels.begin() + i);
    return f;
}

std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x,
                               std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

TEST(OverCheckerboard, TransparentShowsTheSquaresAndColourAddsOnTop) {
    // 128 wide: squares of 2 pixels.
    const auto clear = over_checkerboard(solid(128, 4, {0, 0, 0, 0}));
    EXPECT_EQ(at(clear, 128, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(clear, 128, 1, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(clear, 128, 2, 0), (std::array<std::uint8_t, 4>{204, 204, 204, 255}));
    EXPECT_EQ(at(clear, 128, 2, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // Narrower than 128: single-pixel squares.
    const auto narrow = over_checkerboard(solid(10, 2, {0, 0, 0, 0}));
    EXPECT_EQ(at(narrow, 10, 1, 0)[0], 204);
    // Half-covered red (premultiplied 128): 128 + 255 × 127 / 255 = 255 on red.
    const auto half = over_checkerboard(solid(128, 1, {0, 0, 128, 128}));
    EXPECT_EQ(at(half, 128, 0, 0), (std::array<std::uint8_t, 4>{127, 127, 255, 255}));
    EXPECT_EQ(at(half, 128, 2, 0), (std::array<std::uint8_t, 4>{101, 101, 229, 255}));
}

TEST(PngOverBackdrop, TransparentBecomesTheBackdropColour) {
    const auto picture = decoded(png_over_backdrop(solid(8, 8, {0, 0, 0, 0}), 0x161414, 8, 8));
    ASSERT_EQ(picture.rgba.size(), 8u * 8 * 4);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        ASSERT_EQ(picture.rgba[i], 20);
        ASSERT_EQ(picture.rgba[i + 1], 20);
        ASSERT_EQ(picture.rgba[i + 2], 22);
        ASSERT_EQ(picture.rgba[i + 3], 255);
    }
}

TEST(FittedPng, KeepsTheAspectRatioAndRefusesShortBuffers) {
    const struct {
        std::uint32_t w, h, tw, th, ow, oh;
    } cases[] = {
        {64, 36, 480, 270, 480, 270},
        {100, 50, 40, 40, 40, 20},
        {50, 100, 40, 40, 20, 40},
        {1000, 1, 10, 10, 10, 1},  // never below one pixel
        {8, 8, 0, 0, 1, 1},        // a zero target counts as 1
    };
    for (const auto& c : cases) {
        const HtmlFrame frame = solid(c.w, c.h, {10, 20, 30, 255});
        const auto picture = decoded(fitted_png(c.w, c.h, frame.pixels, c.tw, c.th));
        EXPECT_EQ(picture.width, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(picture.height, c.oh) << c.w << "x" << c.h;
        if (!picture.rgba.empty()) { EXPECT_EQ(at(picture.rgba, picture.width, 0, 0), (std::array<std::uint8_t, 4>{30, 20, 10, 255})); }
    }
    const HtmlFrame frame = solid(4, 4, {1, 2, 3, 4});
    EXPECT_FALSE(fitted_png(4, 5, frame.pixels, 4, 4));
    EXPECT_FALSE(fitted_png(0xFFFFFFFF, 0xFFFFFFFF, frame.pixels, 4, 4));
}

TEST(ResizeRgba, ShrinkingAveragesEverySourcePixel) {
    // Alternate black and white columns shrink to an even grey, not to one
    // of the two (which a two-tap sample would give).
    RgbaPicture stripes{std::vector<std::uint8_t>(16 * 1 * 4), 16, 1};
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t v = x % 2 ? 255 : 0;
        std::fill_n(stripes.pixels.begin() + x * 4, 3, v);
        stripes.pixels[x * 4 + 3] = 255;
    }
    const auto small = resize_rgba(stripes, 4, 1);
    for (std::uint32_t x = 1; x < 3; ++x) EXPECT_NEAR(small.pixels[x * 4], 128, 3) << x;
}

TEST(PngWithAlphaTrimmed, CropsToTheVisiblePixelsInStraightColour) {
    HtmlFrame frame = solid(20, 10, {0, 0, 0, 0});
    const std::size_t i = (3 * 20 + 10) * 4;
    frame.pixels[i] = 0;        // blue
    frame.pixels[i + 1] = 64;   // green
    frame.pixels[i + 2] = 128;  // red
    frame.pixels[i + 3] = 128;
    const auto one = decoded(png_with_alpha_trimmed(frame));
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
    EXPECT_EQ(at(one.rgba, 1, 0, 0), (std::array<std::uint8_t, 4>{255, 127, 0, 128}));
    EXPECT_FALSE(png_with_alpha_trimmed(solid(20, 10, {0, 0, 0, 0})));
    frame.pixels.resize(10);
    EXPECT_FALSE(png_with_alpha_trimmed(frame));
}

// Frames of the installed renderer: opaque grey levels by time, one time
// failing.
class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        set_renderer(std::make_shared<const RendererHook>(
            [this](const std::filesystem::path&, const std::optional<std::string>& state, double t) -> FrameResult {
                states.push_back(state);
                if (t == failing) return std::unexpected(FrameRenderError::failed("boom"));
                const auto v = std::uint8_t(t * 50);
                return solid(64, 36, {v, v, v, 255});
            }));
    }
    void TearDown() override { set_renderer(nullptr); }
    double failing = -1;
    std::vector<std::optional<std::string>> states;
};

TEST_F(Thumbnails, AStripPlacesEachTimeInItsCellAndOneFailureLosesTheStrip) {
    const std::vector<double> times{0, 1, 2};
    const auto strip = decoded(strip_png("/g/a.html", times, 160, 90));
    EXPECT_EQ(strip.width, 480u);
    EXPECT_EQ(strip.height, 90u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(at(strip.rgba, 480, i * 160 + 80, 45)[0], i * 50) << i;
    EXPECT_EQ(states, (std::vector<std::optional<std::string>>(3)));
    failing = 1;
    EXPECT_FALSE(strip_png("/g/a.html", times, 160, 90));
}

TEST_F(Thumbnails, AThumbnailIsFittedAndNoneWithoutAFrame) {
    const auto picture = decoded(thumbnail_png("/g/a.html", 2, 100, 100));
    EXPECT_EQ(picture.width, 100u);
    EXPECT_EQ(picture.height, 56u);
    EXPECT_EQ(at(picture.rgba, 100, 50, 28)[1], 100);
    failing = 2;
    EXPECT_FALSE(thumbnail_png("/g/a.html", 2, 100, 100));
    set_renderer(nullptr);
    EXPECT_FALSE(thumbnail_png("/g/a.html", 0, 100, 100));
}

}  // namespace
}  // namespace tavik::html_composition_frames
