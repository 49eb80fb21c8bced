// Pictures for the model: the checkerboard's squares and blend, the size
// bounds of the preview (a 4000 x 3000 JPEG, a noise picture too large as a
// 1280-px PNG), the decoding limits, and JPEGs that exiftool marks as
// turned, which come out upright.

#include "agent/tools/look_pixels.hpp"

#include <array>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::look_pixels {
namespace {

namespace fs = std::filesystem;

std::array<std::uint8_t, 4> look_pixel(const Rgba& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = &p.rgba[(std::size_t(y) * p.width + x) * 4];
    return {at[0], at[1], at[2], at[3]};
}

Rgba look_decoded(const std::vector<std::uint8_t>& png) {
    auto picture = utils::decode_png_rgba(png, std::uint64_t{1} << 26);
    EXPECT_TRUE(picture) << picture.error();
    if (!picture) return {};
    return Rgba{picture->width, picture->height, std::move(picture->rgba)};
}

bool all_opaque(const Rgba& p) {
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) {
        if (p.rgba[i] != 255) return false;
    }
    return true;
}

TEST(ShowTransparency, BlendsOverSixteenPixelSquaresWhiteFirst) {
    Rgba p{48, 32, std::vector<std::uint8_t>(48 * 32 * 4, 0)};
    auto set = [&](std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> v) {
        std::copy(v.begin(), v.end(), p.rgba.begin() + (std::ptrdiff_t(y) * 48 + x) * 4);
    };
    set(1, 1, {255, 0, 0, 128});    // white square
    set(17, 1, {255, 0, 0, 128});   // grey square
    set(40, 20, {10, 20, 30, 255}); // opaque: unchanged
    show_transparency(p);
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(look_pixel(p, 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(look_pixel(p, 16, 0), (Px{204, 204, 204, 255}));
    EXPECT_EQ(look_pixel(p, 16, 16), (Px{255, 255, 255, 255}));
    EXPECT_EQ(look_pixel(p, 15, 31), (Px{204, 204, 204, 255}));
    EXPECT_EQ(look_pixel(p, 32, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(look_pixel(p, 1, 1), (Px{255, 127, 127, 255}));
    EXPECT_EQ(look_pixel(p, 17, 1), (Px{230, 102, 102, 255}));
    EXPECT_EQ(look_pixel(p, 40, 20), (Px{10, 20, 30, 255}));
}

TEST(FitInside, BoxAveragesToTheLargestFittingSize) {
    // 4 x 2 of two colours halves into 2 x 1: each output pixel is the mean
    // of its own 2 x 2 block, rounded.
    Rgba p{4, 2, {}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t v = x < 2 ? static_cast<std::uint8_t>(10 + x + y) : 200;
            p.rgba.insert(p.rgba.end(), {v, v, v, 255});
        }
    }
    const Rgba half = fit_inside(p, 2, 2);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    EXPECT_EQ(half.rgba[0], 11);  // (10 + 11 + 11 + 12) / 4
    EXPECT_EQ(half.rgba[4], 200);
    const Rgba same = fit_inside(p, 4, 4);
    EXPECT_EQ(same.rgba, p.rgba);
    const Rgba line = fit_inside(Rgba{3000, 1, std::vector<std::uint8_t>(3000 * 4, 9)}, 1280, 1280);
    EXPECT_EQ(line.width, 1280u);
    EXPECT_EQ(line.height, 1u);
}

class LookPixelsFiles : public ::testing::Test {
protected:
    fs::path make(const std::string& name, const std::string& arguments) {
        const fs::path file = dir_.path() / name;
        EXPECT_TRUE(test::make_media_with_ffmpeg(file, arguments)) << arguments;
        return file;
    }
    static std::string run(const std::string& command) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            EXPECT_EQ(pclose(pipe), 0) << command;
        }
        return out;
    }
    test::ScratchDir dir_{"look-pixels"};
};

TEST_F(LookPixelsFiles, PreviewsAreBoundedOpaqueAndUpright) {
    struct Case {
        const char* name;
        const char* source;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"big.jpg", "testsrc2=s=4000x3000", 1280, 960},
        {"square.png", "testsrc2=s=1280x1280", 1280, 1280},
        {"tall.webp", "testsrc2=s=600x2000", 384, 1280},
        {"small.jpg", "testsrc2=s=320x240", 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = make(c.name, std::string("-f lavfi -i ") + c.source + " -frames:v 1");
        auto png = png_for_look(file);
        ASSERT_TRUE(png) << png.error();
        EXPECT_LE(png->size(), kLookPngBytes);
        const Rgba preview = look_decoded(*png);
        EXPECT_EQ(preview.width, c.width);
        EXPECT_EQ(preview.height, c.height);
        EXPECT_TRUE(all_opaque(preview));
    }

    // A transparent PNG comes back as the checkerboard.
    const fs::path clear = make("clear.png", "-f lavfi -i color=c=black@0.0:s=40x40,format=rgba -frames:v 1");
    auto png = png_for_look(clear);
    ASSERT_TRUE(png) << png.error();
    const Rgba board = look_decoded(*png);
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(look_pixel(board, 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(look_pixel(board, 16, 0), (Px{204, 204, 204, 255}));
    EXPECT_EQ(look_pixel(board, 16, 16), (Px{255, 255, 255, 255}));
}

TEST_F(LookPixelsFiles, TurnedJpegsComeOutUpright) {
    // Red on the left half, blue on the right, as stored.
    const fs::path stored =
        make("stored.jpg", "-f lavfi -i color=c=red:s=64x32,drawbox=x=32:y=0:w=32:h=32:color=blue:t=fill -frames:v 1");
    struct Case {
        int orientation;
        std::uint32_t width, height;
        bool red_first;  // red at the top (or at the left when not turned)
    };
    for (const Case& c : {Case{1, 64, 32, true}, Case{6, 32, 64, true}, Case{8, 32, 64, false}, Case{3, 64, 32, false}}) {
        SCOPED_TRACE(c.orientation);
        const fs::path file = dir_.path() / ("turned-" + std::to_string(c.orientation) + ".jpg");
        fs::copy_file(stored, file, fs::copy_options::overwrite_existing);
        run("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) + " '" + file.string() + "'");
        EXPECT_EQ(run("exiftool -s3 -n -Orientation '" + file.string() + "'"), std::to_string(c.orientation) + "\n");
        auto png = png_for_look(file);
        ASSERT_TRUE(png) << png.error();
        const Rgba upright = look_decoded(*png);
        ASSERT_EQ(upright.width, c.width);
        ASSERT_EQ(upright.height, c.height);
        const bool turned = c.width < c.height;
        const auto first = turned ? look_pixel(upright, 16, 4) : look_pixel(upright, 4, 16);
        const auto second = turned ? look_pixel(upright, 16, 60) : look_pixel(upright, 60, 16);
        const auto& red = c.red_first ? first : second;
        const auto& blue = c.red_first ? second : first;
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[2], 60);
        EXPECT_GT(blue[2], 200);
        EXPECT_LT(blue[0], 60);
    }
}

TEST_F(LookPixelsFiles, RefusesWhatTheDecoderMustNotTake) {
    const fs::path wide = make("wide.png", "-f lavfi -i color=c=red:s=20000x4 -frames:v 1");
    auto refused = png_for_look(wide);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("exceeds the decode limits"), std::string::npos) << refused.error();

    const fs::path text = dir_.path() / "note.png";
    { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not a picture", f); std::fclose(f); }
    EXPECT_FALSE(png_for_look(text));
    EXPECT_FALSE(png_for_look(dir_.path() / "missing.png"));
    EXPECT_FALSE(png_for_look(dir_.path()));
}

TEST_F(LookPixelsFiles, NoiseTooHeavyAsAPngIsReducedByQuarters) {
    // Random colour noise hardly compresses: 1280 px square is about 4.8 MB
    // as a PNG, so the preview is reduced by a quarter at least once.
    const fs::path noise = make("noise.png", "-f lavfi -i color=c=gray:s=1280x1280,noise=alls=100:allf=u,format=rgb24 -frames:v 1");
    auto png = png_for_look(noise);
    ASSERT_TRUE(png) << png.error();
    EXPECT_LE(png->size(), kLookPngBytes);
    const Rgba preview = look_decoded(*png);
    EXPECT_LE(preview.width, 960u);
    EXPECT_GE(preview.width, 540u);
    EXPECT_EQ(preview.width, preview.height);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_pixels
