// Frames encoded as PNG stills, checked with pngcheck and ImageMagick's
// identify, and the frame sizes the encoder refuses.

#include "preview/monitors/program/png.hpp"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::metal_preview::program::png {
namespace {

// A BGRA gradient: blue follows x, red follows y, green fixed.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + (std::size_t{y} * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
            p[1] = 40;
            p[2] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
            p[3] = 255;
        }
    }
    return bytes;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST(PngStill, PeersReadTheFileAtTheAskedSizeWithRedAndBlueInPlace) {
    struct Case {
        std::uint32_t width, height, out_width, out_height;
    };
    test::ScratchDir dir("png-still");
    for (const Case c : {Case{64, 36, 64, 36}, Case{64, 36, 32, 18}, Case{1920, 1080, 640, 270}, Case{3, 1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.out_width << "x" << c.out_height);
        const auto frame = gradient(c.width, c.height);
        auto png = bgra_frame_to_png_bytes_at_size(frame, c.width, c.height, c.out_width, c.out_height);
        ASSERT_TRUE(png) << png.error().to_string();
        const auto path = dir.path() / "still.png";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
        EXPECT_NE(run("pngcheck " + path.string() + " 2>&1").find("OK"), std::string::npos);
        EXPECT_EQ(run("identify -format '%w %h %[channels] %z' " + path.string()),
                  std::to_string(c.out_width) + " " + std::to_string(c.out_height) + " srgba 8");

        auto decoded = utils::decode_png_rgba(*png, 1u << 24);
        ASSERT_TRUE(decoded);
        // The bottom-right pixel: red from the frame's third byte, blue from its first.
        const std::size_t last = decoded->rgba.size() - 4;
        if (c.out_width == c.width) {
            EXPECT_EQ(decoded->rgba[last + 0], frame[frame.size() - 2]);
            EXPECT_EQ(decoded->rgba[last + 2], frame[frame.size() - 4]);
        }
        EXPECT_EQ(decoded->rgba[last + 1], 40);
        EXPECT_EQ(decoded->rgba[last + 3], 255);
    }
}

TEST(PngStill, ShortFramesAreRefusedAndLongerOnesAccepted) {
    const auto frame = gradient(10, 10);
    const std::span<const std::uint8_t> all(frame);
    EXPECT_EQ(bgra_frame_to_png_bytes_at_size(all.first(all.size() - 1), 10, 10, 10, 10).error().to_string(),
              "Internal error: invalid MLT frame dimensions");
    std::vector<std::uint8_t> longer = frame;
    longer.resize(frame.size() + 17, 9);
    EXPECT_TRUE(bgra_frame_to_png_bytes_at_size(longer, 10, 10, 10, 10));
    // A size whose byte count overflows is no frame at all.
    EXPECT_FALSE(bgra_frame_to_png_bytes_at_size(frame, 0xffffffffu, 0xffffffffu, 1, 1));
    // An empty frame of no size passes the check but libpng refuses it.
    const auto empty = bgra_frame_to_png_bytes_at_size({}, 0, 0, 0, 0);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().to_string().starts_with("Internal error: MLT frame PNG encode failed: "));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::png
