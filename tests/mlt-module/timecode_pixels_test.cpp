#include "timecode_pixels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

std::string text_of(int format, int fps_num, int fps_den, int64_t frame) {
    const tavik_timecode_parameters p{format, 0, fps_num, fps_den, frame};
    char text[32];
    if (tavik_timecode_format_text(text, &p) != 0) {
        return "<invalid>";
    }
    return text;
}

TEST(TimecodePixels, CounterTexts) {
    struct Case {
        int format, num, den;
        int64_t frame;
        const char* text;
    };
    const Case cases[] = {
        {0, 30, 1, 0, "00:00:00:00"},           {0, 30, 1, 1799, "00:00:59:29"},
        {0, 30000, 1001, 1799, "00:00:59;29"},  {0, 30000, 1001, 1800, "00:01:00;02"},
        {0, 30000, 1001, 17982, "00:10:00;00"}, {0, 60000, 1001, 3600, "00:01:00;04"},
        {0, 24, 1, 1440, "00:01:00:00"},        {0, 25, 1, 25 * 86400 + 3, "00:00:00:03"},
        {1, 30, 1, 12345, "12345"},             {2, 30, 1, 20, "0001+04"},
        {3, 30, 1, 20, "0000+20"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.format, c.num, c.den, c.frame), c.text) << c.text;
    EXPECT_EQ(text_of(0, 241, 1, 0), "<invalid>");
    EXPECT_EQ(text_of(4, 30, 1, 0), "<invalid>");
    EXPECT_EQ(text_of(0, 30, 0, 0), "<invalid>");
    EXPECT_EQ(text_of(1, 30, 1, -1), "<invalid>");
}

TEST(TimecodePixels, LayoutScalesWithThePicture) {
    tavik_timecode_parameters p{0, 8, 30, 1, 0};
    tavik_timecode_box box;
    ASSERT_EQ(tavik_timecode_box_for(1920, 1080, &p, &box), 0);
    EXPECT_EQ(box.scale, 9);
    EXPECT_EQ(box.box_width, 621);
    EXPECT_EQ(box.box_height, 99);
    EXPECT_EQ(box.box_x, 1281);
    EXPECT_EQ(box.box_y, 963);
    EXPECT_EQ(box.length, 11);
    EXPECT_EQ(box.rows[2 * 7 + 1], 0x04); // the first ':' after "00"
    p.position = 1;
    ASSERT_EQ(tavik_timecode_box_for(1920, 1080, &p, &box), 0);
    EXPECT_EQ(box.box_x, 18);
    EXPECT_EQ(box.text_y, 36);
    // The text needs 6 n + 3 columns; margins count only off centre.
    EXPECT_EQ(tavik_timecode_box_for(69, 40, &p, &box), 1);
    p.position = 0;
    EXPECT_EQ(tavik_timecode_box_for(69, 40, &p, &box), 0);
    EXPECT_EQ(tavik_timecode_box_for(68, 40, &p, &box), 1);
    EXPECT_EQ(tavik_timecode_box_for(200, 14, &p, &box), 1);
    p.position = 9;
    EXPECT_EQ(tavik_timecode_box_for(1920, 1080, &p, &box), 1);
}

// "7" as a frame count on a 9 x 15 picture: a 9 x 11 box at (0, 2),
// darkened, with the glyph drawn from (2, 4).
TEST(TimecodePixels, DrawsTheDarkenedBoxAndTheGlyph) {
    const int w = 9;
    const int h = 15;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4, 200);
    for (size_t i = 3; i < image.size(); i += 4) image[i] = 255;
    const tavik_timecode_parameters p{1, 0, 30, 1, 7};
    ASSERT_EQ(tavik_timecode_rgba(image.data(), w, h, w * 4, &p), 0);
    const auto at = [&](int x, int y) { return &image[(static_cast<size_t>(y) * w + x) * 4]; };
    EXPECT_EQ(at(0, 0)[0], 200); // above the box
    EXPECT_EQ(at(0, 2)[0], 75);  // darkened: 200 under black at 160 / 255
    EXPECT_EQ(at(0, 2)[3], 255);
    const uint8_t seven[7] = {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
            const bool lit = (seven[row] >> (4 - column) & 1) != 0;
            EXPECT_EQ(at(2 + column, 4 + row)[0], lit ? 255 : 75) << row << "," << column;
        }
    }
    std::vector<uint16_t> wide(image.size(), 200 * 257);
    for (size_t i = 3; i < wide.size(); i += 4) wide[i] = 65535;
    ASSERT_EQ(tavik_timecode_rgba64(wide.data(), w, h, w * 8, &p), 0);
    for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], (wide[i] + 128) / 257) << i;
    EXPECT_EQ(tavik_timecode_rgba(image.data(), w, 14, w * 4, &p), 1);
}

} // namespace
} // namespace tavik::module::test
