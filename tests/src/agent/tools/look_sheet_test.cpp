// Contact sheets: the grid and sheet sizes for common tile counts and
// aspects, where tiles and captions land, and the sheet file written from
// PNG files that ffmpeg makes in several pixel formats.

#include "agent/tools/look_sheet.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "generation/v2v_mlt.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::look_sheet {
namespace {

namespace fs = std::filesystem;

Picture solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = 255;
    }
    return p;
}

std::array<std::uint8_t, 4> pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = &p.rgba[(std::size_t(y) * p.width + x) * 4];
    return {at[0], at[1], at[2], at[3]};
}

constexpr std::array<std::uint8_t, 4> kGrey = {32, 32, 32, 255};

TEST(ContactSheet, GridAndSheetSizes) {
    struct Case {
        std::size_t n;
        std::uint32_t w, h;  // tile aspect
        std::uint32_t columns, tile_width;
        std::uint32_t sheet_width, sheet_height;
    };
    const Case cases[] = {
        {1, 1920, 1080, 1, 1280, 1280, 756},  {2, 16, 9, 1, 912, 912, 1102}, {4, 16, 9, 2, 640, 1284, 796},
        {10, 16, 9, 2, 408, 820, 1256},       {10, 9, 16, 5, 229, 1161, 854}, {7, 8, 8, 3, 322, 974, 1028},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " tiles of " << c.w << "x" << c.h);
        const auto [columns, width] = sheet_grid(c.n, double(c.w) / double(c.h));
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(width, c.tile_width);
        const std::vector<Picture> tiles(c.n, solid(c.w, c.h, 200, 10, 10));
        const Picture sheet = contact_sheet(tiles, {});
        EXPECT_EQ(sheet.width, c.sheet_width);
        EXPECT_EQ(sheet.height, c.sheet_height);
        EXPECT_EQ(sheet.rgba.size(), std::size_t(sheet.width) * sheet.height * 4);
    }
    const Picture none = contact_sheet({}, {"label"});
    EXPECT_EQ(none.width, 1u);
    EXPECT_EQ(none.height, 1u);
    EXPECT_EQ(none.rgba, std::vector<std::uint8_t>(4, 0));
}

TEST(ContactSheet, TilesFillTheirCellsAndCaptionsTheirBands) {
    // Four 16:9 tiles: 2 x 2 of 640 x 360, bands of 36 px (U = 4). The
    // third has another aspect and is stretched; the last has no label.
    const std::vector<Picture> tiles = {solid(160, 90, 255, 0, 0), solid(32, 18, 0, 255, 0), solid(40, 40, 0, 0, 255),
                                        solid(16, 9, 255, 255, 0)};
    const Picture sheet = contact_sheet(tiles, {"00:00:01:15", "12.50s", "3"});
    ASSERT_EQ(sheet.width, 1284u);
    const std::uint32_t cell_h = 360 + 36 + 4;
    EXPECT_EQ(pixel(sheet, 320, 180), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(sheet, 644 + 639, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(sheet, 0, cell_h + 359), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(sheet, 644, cell_h), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
    EXPECT_EQ(pixel(sheet, 641, 10), kGrey);  // the gap between columns

    // White ink somewhere in each labelled band, none in the last one, and
    // none in the band's margin above the text.
    auto band_ink = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t from, std::uint32_t to) {
        std::size_t lit = 0;
        for (std::uint32_t y = y0 + from; y < y0 + to; ++y) {
            for (std::uint32_t x = x0; x < x0 + 640; ++x) {
                const auto p = pixel(sheet, x, y);
                if (p[0] > 128 && p[0] == p[1] && p[1] == p[2]) ++lit;
            }
        }
        return lit;
    };
    EXPECT_GT(band_ink(0, 360, 4, 32), 50u);
    EXPECT_GT(band_ink(644, 360, 4, 32), 50u);
    EXPECT_GT(band_ink(0, cell_h + 360, 4, 32), 10u);
    EXPECT_EQ(band_ink(644, cell_h + 360, 0, 36), 0u);
    EXPECT_EQ(band_ink(0, 360, 0, 3), 0u);
}

// The label font as the sheets must draw it, row by row from the top.
const std::map<char, std::array<const char*, 7>> kFont = {
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'s', {".....", ".....", ".###.", "#....", ".###.", "....#", "####."}},
};

// Every pixel of the label's band region, against the font: white where a
// glyph has ink, background elsewhere (characters without a glyph, the
// space column, the margins), for a label at scale `unit` drawn at
// (unit, tile height + unit) of the first cell.
void expect_label_pixels(const Picture& sheet, const std::string& label, std::uint32_t tile_height, std::uint32_t unit,
                         std::size_t cells) {
    constexpr std::array<std::uint8_t, 4> kWhite = {255, 255, 255, 255};
    std::size_t wrong = 0;
    for (std::uint32_t y = tile_height; y < tile_height + 9 * unit; ++y) {
        for (std::uint32_t x = 0; x < 6 * cells * unit + 2 * unit && x < sheet.width; ++x) {
            bool ink = false;
            if (x >= unit && y >= tile_height + unit && y < tile_height + 8 * unit) {
                const std::uint32_t cx = (x - unit) / unit;
                const std::uint32_t cy = (y - tile_height - unit) / unit;
                const std::size_t cell = cx / 6;
                // One cell per character: the label's bytes are ASCII here
                // except where the test says otherwise.
                if (cell < label.size() && cx % 6 < 5) {
                    const auto found = kFont.find(label[cell]);
                    ink = found != kFont.end() && found->second[cy][cx % 6] == '#';
                }
            }
            if (pixel(sheet, x, y) != (ink ? kWhite : kGrey)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << label << " at U = " << unit;
}

TEST(ContactSheet, LabelsAreTheFontPixelForPixel) {
    // One 16:9 tile is 1280 x 720 at U = 4; ten are 408 x 230 at U = 2. The
    // label is checked under the first tile.
    for (const auto& [count, tile_height, unit] : {std::tuple{1u, 720u, 4u}, std::tuple{10u, 230u, 2u}}) {
        for (const std::string label : {"00:01:01:15", "12.50s", "1234567890", "3.9s:", "a -5"}) {
            const Picture sheet = contact_sheet(std::vector<Picture>(count, solid(160, 90, 10, 20, 30)), {label});
            expect_label_pixels(sheet, label, tile_height, unit, label.size() + 1);
        }
    }
    // A non-ASCII character is one empty cell, whatever its UTF-8 length.
    const Picture accented = contact_sheet({solid(160, 90, 0, 0, 0)}, {"\xc3\xa9" "5"});
    const Picture plain = contact_sheet({solid(160, 90, 0, 0, 0)}, {"x5"});
    EXPECT_EQ(accented.rgba, plain.rgba);

    // The eleven-character label at U = 2 is 132 x 14 px, 2 px right of the
    // tile's left edge and 2 px under it; the empty label draws nothing.
    std::vector<std::string> labels = {"00:00:01:15", ""};
    const Picture sheet = contact_sheet(std::vector<Picture>(10, solid(160, 90, 0, 0, 0)), labels);
    std::uint32_t min_x = sheet.width, max_x = 0, min_y = sheet.height, max_y = 0;
    for (std::uint32_t y = 0; y < sheet.height; ++y) {
        for (std::uint32_t x = 0; x < sheet.width; ++x) {
            if (pixel(sheet, x, y)[0] != 255) continue;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    }
    // The ink's box inside the 132 x 14 text picture at (2, 232): the first
    // "0" inks its first column, the last "5" its fifth (the cell's space
    // column stays background), every glyph row is used.
    EXPECT_EQ(min_x, 2u);
    EXPECT_EQ(max_x, 2u + 2 * (10 * 6 + 4) + 1);
    EXPECT_EQ(min_y, 232u);
    EXPECT_EQ(max_y, 232u + 14 - 1);
}

class LookSheetFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto stills = v2v_mlt::still_temp_dir();
        ASSERT_TRUE(stills);
        stills_ = *stills;
        fs::create_directories(stills_);
        // Grey, palette and 16-bit pictures are read as RGBA all the same.
        int i = 0;
        for (const char* format : {"gray", "pal8", "rgb48be"}) {
            const fs::path file = dir_.path() / ("tile" + std::to_string(i++) + ".png");
            ASSERT_TRUE(test::make_media_with_ffmpeg(
                file, std::string("-f lavfi -i color=c=0x3366cc:s=96x54 -frames:v 1 -pix_fmt ") + format));
            tiles_.push_back(file.string());
        }
    }

    std::set<fs::path> sheets() const {
        std::set<fs::path> out;
        for (const auto& entry : fs::directory_iterator(stills_)) {
            if (entry.path().filename().string().starts_with("look-")) out.insert(entry.path());
        }
        return out;
    }

    test::ScratchDir dir_{"look-sheet"};
    fs::path stills_;
    std::vector<std::string> tiles_;
};

TEST_F(LookSheetFile, EachSheetGetsItsOwnFileInTheStillsFolder) {
    const auto first = write_contact_sheet(tiles_, {"0.00s", "1.00s", "2.00s"});
    ASSERT_TRUE(first) << first.error().to_string();
    const auto second = write_contact_sheet(tiles_, {});
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_NE(*first, *second);
    const std::regex name("look-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
    for (const std::string& path : {*first, *second}) {
        EXPECT_EQ(fs::path(path).parent_path(), stills_);
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto picture = utils::decode_png_rgba(bytes, 1u << 24);
        ASSERT_TRUE(picture) << picture.error();
        // Three 16:9 tiles: one column of 745 x 419 tiles is larger than two.
        EXPECT_EQ(picture->width, 745u);
        EXPECT_EQ(picture->height, 3u * (419 + 36 + 4) - 4);
        // The grey tile reads as its grey level in all three channels; the
        // others keep the colour.
        const std::uint8_t* grey = &picture->rgba[(180 * picture->width + 320) * 4];
        EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2] && grey[3] == 255);
        const std::uint8_t* colour = &picture->rgba[((459 + 180) * picture->width + 320) * 4];
        // (The palette picture keeps the colour up to its quantisation.)
        EXPECT_NEAR(colour[0], 0x33, 10);
        EXPECT_NEAR(colour[2], 0xcc, 10);
    }
}

std::string sheet_command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST_F(LookSheetFile, SheetFileSizesAsImageMagickReadsThem) {
    struct Case {
        std::size_t n;
        const char* tile;
        const char* size;
    };
    const Case cases[] = {{1, "1920x1080", "1280x756"}, {2, "160x90", "912x1102"}, {4, "160x90", "1284x796"},
                          {10, "160x90", "820x1256"},   {10, "90x160", "1161x854"}, {7, "64x64", "974x1028"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " tiles of " << c.tile);
        const fs::path file = dir_.path() / (std::string("size-") + c.tile + ".png");
        if (!fs::exists(file)) {
            ASSERT_TRUE(test::make_media_with_ffmpeg(file, std::string("-f lavfi -i color=c=red:s=") + c.tile +
                                                               " -frames:v 1"));
        }
        const auto sheet = write_contact_sheet(std::vector<std::string>(c.n, file.string()), {"0.00s"});
        ASSERT_TRUE(sheet) << sheet.error().to_string();
        EXPECT_EQ(sheet_command_output("identify -format '%wx%h' '" + *sheet + "'"), c.size);
        fs::remove(*sheet);
    }
}

TEST_F(LookSheetFile, OneUnreadablePictureFailsTheSheetAndWritesNothing) {
    const auto before = sheets();
    const fs::path text = dir_.path() / "notes.png";
    std::ofstream(text) << "not a picture";
    for (const std::string& bad : {text.string(), (dir_.path() / "missing.png").string()}) {
        const auto refused = write_contact_sheet({tiles_[0], bad, tiles_[1]}, {"a", "b", "c"});
        ASSERT_FALSE(refused);
        const auto* internal = refused.error().as<error_kind::Internal>();
        ASSERT_NE(internal, nullptr) << refused.error().to_string();
        EXPECT_TRUE(internal->text.starts_with("look sheet: ")) << internal->text;
    }
    EXPECT_EQ(sheets(), before);

    // The sheet is written where the stills are; it makes no folder.
    fs::remove_all(stills_);
    const auto unwritable = write_contact_sheet({tiles_[0]}, {});
    ASSERT_FALSE(unwritable);
    const auto* io = unwritable.error().as<error_kind::Io>();
    ASSERT_NE(io, nullptr) << unwritable.error().to_string();
    EXPECT_TRUE(io->text.starts_with("look sheet: ")) << io->text;
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_sheet
