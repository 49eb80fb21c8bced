// Reading studio pictures: formats found by content, the decode limits, the
// EXIF orientations as exiftool writes them (checked against the EXIF
// definition and vips's autorot), and the Lanczos resampler against vips.

#include "ai_studio/studio_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <webp/encode.h>

#include "ai_studio/exif_orientation.hpp"
#include "ai_studio/lanczos_resample.hpp"
#include "src/ai_studio/studio_image_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::ai_studio {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr Pixel kRed{220, 30, 30, 255};
constexpr Pixel kGreen{30, 220, 30, 255};
constexpr Pixel kBlue{30, 30, 220, 255};
constexpr Pixel kWhite{240, 240, 240, 255};

// Four quadrants in the stored picture: top-left red, top-right green,
// bottom-left blue, bottom-right white.
RgbaImage quadrants(std::uint32_t width, std::uint32_t height) {
    return image_of(width, height, [=](std::uint32_t x, std::uint32_t y) {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    });
}

bool near(Pixel a, Pixel b, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
    }
    return true;
}

// The upright picture's corners: top-left, top-right, bottom-left, bottom-right.
std::array<Pixel, 4> corners(const RgbaImage& image) {
    const std::uint32_t r = image.width - 4;
    const std::uint32_t b = image.height - 4;
    return {pixel_at(image, 3, 3), pixel_at(image, r, 3), pixel_at(image, 3, b), pixel_at(image, r, b)};
}

TEST(StudioImage, FormatsAreFoundByContent) {
    const RgbaImage image = quadrants(16, 8);
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(image);
    auto png = utils::png::encode_rgba(image.rgba, 16, 8);
    ASSERT_TRUE(png);
    std::uint8_t* webp_out = nullptr;
    const std::size_t webp_size = WebPEncodeLosslessRGBA(image.rgba.data(), 16, 8, 16 * 4, &webp_out);
    ASSERT_GT(webp_size, 0u);
    const std::vector<std::uint8_t> webp(webp_out, webp_out + webp_size);
    WebPFree(webp_out);

    EXPECT_EQ(sniff_image_format(jpeg), ImageFormat::Jpeg);
    EXPECT_EQ(sniff_image_format(*png), ImageFormat::Png);
    EXPECT_EQ(sniff_image_format(webp), ImageFormat::Webp);
    const std::vector<std::uint8_t> text{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(sniff_image_format(text));
    EXPECT_EQ(decode_image(text, kStudioDecodeLimits).error(), "image format is not recognised");

    for (const std::vector<std::uint8_t>* bytes : std::array<const std::vector<std::uint8_t>*, 3>{&jpeg, &*png, &webp}) {
        auto decoded = decode_image(*bytes, kStudioDecodeLimits);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 16u);
        EXPECT_EQ(decoded->height, 8u);
        EXPECT_TRUE(near(pixel_at(*decoded, 2, 2), kRed, 12));
    }
    EXPECT_EQ(decode_image(webp, kStudioDecodeLimits)->rgba, image.rgba);  // lossless is exact
}

TEST(StudioImage, LimitsRefuseBeforeDecoding) {
    const std::vector<std::uint8_t> png = *utils::png::encode_rgba(solid(40, 10, kRed).rgba, 40, 10);
    struct Case {
        DecodeLimits limits;
        bool decodes;
    };
    const Case cases[] = {
        {{40, 1600}, true},   // exactly at both limits
        {{39, 1600}, false},  // a side past the limit
        {{40, 1599}, false},  // the picture's bytes past the memory limit
    };
    for (const Case& c : cases) {
        auto decoded = decode_image(png, c.limits);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.limits.max_side << " " << c.limits.max_memory_bytes;
        if (!c.decodes) { EXPECT_EQ(decoded.error(), "image of 40x10 exceeds the decode limits"); }
    }
}

class Orientation : public ::testing::TestWithParam<int> {
protected:
    test::ScratchDir dir_{"studio-orientation"};
};

// exiftool writes the tag into a real JPEG; the reader finds it, and the
// upright picture matches both the EXIF definition and vips's autorot.
TEST_P(Orientation, ExiftoolTagTurnsThePictureUpright) {
    const int orientation = GetParam();
    const fs::path file = dir_.path() / "stored.jpg";
    write_bytes(file, jpeg_bytes(quadrants(64, 32)));
    ASSERT_TRUE(test::shell_output("exiftool -q -n -overwrite_original -Orientation=" + std::to_string(orientation) +
                                   " " + test::shell_quote(file.string())));
    const std::vector<std::uint8_t> bytes = file_bytes(file);
    EXPECT_EQ(exif_orientation(bytes), orientation);

    auto upright = decode_oriented_image(bytes, kStudioDecodeLimits);
    ASSERT_TRUE(upright) << upright.error();
    const bool turned = orientation >= 5;
    EXPECT_EQ(upright->width, turned ? 32u : 64u);
    EXPECT_EQ(upright->height, turned ? 64u : 32u);
    // Which stored quadrant lands on each upright corner (TL, TR, BL, BR),
    // as the EXIF definition of the eight values has it.
    const Pixel tl = kRed, tr = kGreen, bl = kBlue, br = kWhite;
    const std::array<std::array<Pixel, 4>, 8> expected{{
        {tl, tr, bl, br}, {tr, tl, br, bl}, {br, bl, tr, tl}, {bl, br, tl, tr},
        {tl, bl, tr, br}, {bl, tl, br, tr}, {br, tr, bl, tl}, {tr, br, tl, bl},
    }};
    const auto got = corners(*upright);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(got[i], expected[orientation - 1][i], 16)) << "corner " << i;

    const fs::path rotated = dir_.path() / "vips.png";
    ASSERT_TRUE(test::shell_output("vips autorot " + test::shell_quote(file.string()) + " " +
                                   test::shell_quote(rotated.string())));
    const RgbaImage oracle = read_png(rotated);
    ASSERT_EQ(oracle.width, upright->width);
    ASSERT_EQ(oracle.height, upright->height);
    const auto theirs = corners(oracle);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(got[i], theirs[i], 8)) << "corner " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryExifValue, Orientation, ::testing::Range(1, 9));

TEST(StudioImage, BrokenExifReadsAsStored) {
    // A JPEG cut inside its APP1 segment, a TIFF header pointing past its
    // end, and a value outside 1 to 8 are all "as stored".
    const std::vector<std::uint8_t> cut{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
    EXPECT_EQ(exif_orientation(cut), 1);
    const std::vector<std::uint8_t> far{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(tiff_orientation(far), 1);
    // IFD0 with one entry: Orientation, SHORT, 1, value 9.
    const std::vector<std::uint8_t> nine{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0};
    EXPECT_EQ(tiff_orientation(nine), 1);
    std::vector<std::uint8_t> six = nine;
    six[19] = 6;
    EXPECT_EQ(tiff_orientation(six), 6);
}

// Our resampler is within two levels, on every channel of every pixel, of
// vips resize with the lanczos3 kernel when it shrinks by the fit's 0.8
// step. vips enlarges with its bicubic interpolator whatever kernel is
// named, a quarter of a source pixel off the pixel centres, so the
// enlargement (the crop sketch's render scale) is held to ImageMagick's
// three-lobe Lanczos instead, which samples centres as we do.
TEST(LanczosResample, MatchesVipsAndImageMagickWithinTwoLevels) {
    test::ScratchDir dir("studio-lanczos");
    const RgbaImage source = smooth(500, 300);
    const fs::path in = dir.path() / "in.png";
    write_png(in, source);
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::string command;  // writes out.png
    };
    const std::string from = test::shell_quote(in.string());
    const std::string out = test::shell_quote((dir.path() / "out.png").string());
    const Case cases[] = {
        {"vips, shrinking", 400, 240, "vips resize " + from + " " + out + " 0.8 --kernel lanczos3"},
        {"ImageMagick, enlarging", 1000, 600, "convert " + from + " -filter Lanczos -resize 1000x600! " + out},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::shell_output(c.command)) << c.what;
        const RgbaImage oracle = read_png(dir.path() / "out.png");
        ASSERT_EQ(oracle.width, c.width) << c.what;
        ASSERT_EQ(oracle.height, c.height) << c.what;
        const RgbaImage ours = resample_lanczos3(source, c.width, c.height);
        int worst = 0;
        for (std::size_t i = 0; i < ours.rgba.size(); ++i) {
            worst = std::max(worst, std::abs(int(ours.rgba[i]) - int(oracle.rgba[i])));
        }
        EXPECT_LE(worst, 2) << c.what;
    }
}

TEST(LanczosResample, KeepsAFlatPictureFlat) {
    const RgbaImage flat = solid(7, 5, {10, 200, 99, 128});
    EXPECT_EQ(resample_lanczos3(flat, 3, 11), solid(3, 11, {10, 200, 99, 128}));
    EXPECT_EQ(resample_lanczos3(flat, 7, 5), flat);
}

}  // namespace
}  // namespace tavik::commands::ai_studio
