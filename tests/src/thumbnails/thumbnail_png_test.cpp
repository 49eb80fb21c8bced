// PNG encoding of thumbnails, read back by ffmpeg and checked by pngcheck.

#include "thumbnails/thumbnail_png.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::thumbnail {
namespace {

namespace fs = std::filesystem;

class ThumbnailPngTest : public ::testing::Test {
protected:
    // pngcheck's verdict, then ffmpeg's decode of the file as RGBA bytes.
    std::optional<std::string> decoded_rgba(const std::vector<std::uint8_t>& png) {
        const fs::path file = dir_.path() / "t.png";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        if (!test::shell_output("pngcheck -q " + test::shell_quote(file.string()))) return std::nullopt;
        return test::shell_output("ffmpeg -v error -i " + test::shell_quote(file.string()) +
                                  " -f rawvideo -pix_fmt rgba -");
    }
    test::ScratchDir dir_{"thumbnail-png"};
};

TEST_F(ThumbnailPngTest, ChannelsComeOutInRgbaOrderAndRowsKeepTheirStride) {
    // 2 × 2 BGRA with 4 bytes of padding after each row.
    const std::vector<std::uint8_t> bgra = {
        1, 2, 3, 255, 10, 20, 30, 128, 0, 0, 0, 0,  //
        40, 50, 60, 0, 70, 80, 90, 255, 0, 0, 0, 0,
    };
    auto png = encode_bgra_frame_to_png(BgraView{bgra, 2, 2, 12});
    ASSERT_TRUE(png) << png.error().to_string();
    const auto rgba = decoded_rgba(*png);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba, std::string({3, 2, 1, char(255), 30, 20, 10, char(128), 60, 50, 40, 0, 90, 80, 70, char(255)}));
}

TEST_F(ThumbnailPngTest, ResizesToExactlyTheTargetWithNearestSamples) {
    // Left column blue, right column red, 2 × 1.
    const std::vector<std::uint8_t> bgra = {255, 0, 0, 255, 0, 0, 255, 255};
    auto png = encode_bgra_frame_to_png(BgraView{bgra, 2, 1, 0}, PngSize{4, 3});
    ASSERT_TRUE(png);
    const auto rgba = decoded_rgba(*png);
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->size(), 4u * 3 * 4);
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t x = 0; x < 4; ++x) {
            const char* px = rgba->data() + (row * 4 + x) * 4;
            EXPECT_EQ(std::uint8_t(px[x < 2 ? 2 : 0]), 255) << row << "," << x;
        }
    }
}

TEST_F(ThumbnailPngTest, RefusesFramesItCannotRead) {
    const std::vector<std::uint8_t> three_pixels(12, 0);
    auto short_frame = encode_bgra_frame_to_png(BgraView{three_pixels, 2, 2, 0});
    ASSERT_FALSE(short_frame);
    EXPECT_EQ(short_frame.error().to_string(), "Internal error: thumbnail frame buffer is too small: 12 bytes for 2x2");
    auto empty = encode_bgra_frame_to_png(BgraView{three_pixels, 0, 1, 0});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "Internal error: thumbnail frame is empty");
}

}  // namespace
}  // namespace tavik::commands::thumbnail
