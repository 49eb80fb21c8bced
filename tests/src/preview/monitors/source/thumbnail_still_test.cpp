// The dimmed still of a graphic's thumbnail: a third of each colour, BGRA,
// opaque; and the pictures it skips, above all one whose header announces
// more than the monitor can draw, skipped before any pixel is decoded.

#include "preview/monitors/source/thumbnail_still.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/scratch_dir.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::metal_preview::source {
namespace {

namespace fs = std::filesystem;

void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), pixels.begin() + i);
    ASSERT_TRUE(utils::png::write_rgba_file(path, pixels, width, height));
}

TEST(DimmedStill, IsAThirdOfEachColourInBgraOrderAndOpaque) {
    const std::vector<std::uint8_t> rgba = {255, 100, 8, 0, 2, 3, 299 % 256, 128};
    EXPECT_EQ(dimmed_bgra(rgba), (std::vector<std::uint8_t>{2, 33, 85, 255, 14, 1, 0, 255}));

    test::ScratchDir dir("source-still");
    write_png(dir.path() / "thumb.PNG", 3, 2, {90, 60, 30, 10});
    const auto still = dimmed_thumbnail_still(dir.path() / "thumb.PNG");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 3u);
    EXPECT_EQ(still->height, 2u);
    ASSERT_EQ(still->bgra.size(), 3u * 2 * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(still->bgra.begin(), still->bgra.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(DimmedStill, SkipsWhatTheMonitorCannotDrawOrNobodyCanDecode) {
    test::ScratchDir dir("source-still");
    write_png(dir.path() / "edge.png", 8192, 1, {9, 9, 9, 255});
    write_png(dir.path() / "wide.png", 8193, 1, {9, 9, 9, 255});
    write_png(dir.path() / "tall.png", 1, 8193, {9, 9, 9, 255});
    write_png(dir.path() / "image.txt", 2, 2, {9, 9, 9, 255});
    write_png(dir.path() / "renamed.jpg", 2, 2, {9, 9, 9, 255});
    // A header that claims 60000 × 60000 pixels in a file of a few bytes:
    // decoding it would ask for 14 GB.
    const std::vector<std::uint8_t> claim = {
        0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,  // signature
        0, 0, 0, 13, 'I', 'H', 'D', 'R',              // IHDR, 13 bytes
        0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60,           // 60000 × 60000
        8, 6, 0, 0, 0, 0, 0, 0, 0};
    std::ofstream(dir.path() / "claim.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(claim.data()), static_cast<std::streamsize>(claim.size()));
    std::ofstream(dir.path() / "broken.png") << "not a picture";
    fs::create_symlink(dir.path() / "edge.png", dir.path() / "link.png");
    fs::create_directory(dir.path() / "folder.png");

    struct Case {
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        {"edge.png", true},      {"wide.png", false},   {"tall.png", false},    {"claim.png", false},
        {"image.txt", false},    {"renamed.jpg", false}, {"broken.png", false}, {"missing.png", false},
        {"link.png", false},     {"folder.png", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dimmed_thumbnail_still(dir.path() / c.name).has_value(), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
