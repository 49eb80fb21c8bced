#include "preview/text_raster/frame.hpp"

#include <gtest/gtest.h>

#include "preview/text_raster/attr.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview::text_raster {
namespace {

class WrappedLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }

    static ActiveTextLayer layer(const std::string& content, const std::string& family = "DejaVu Sans Mono",
                                 float size = 20) {
        ActiveTextLayer out;
        out.content = content;
        out.font_family = family;
        out.font_size = size;
        return out;
    }

    // The advance of one character of a monospace or CJK font.
    static double advance(const ActiveTextLayer& l, const std::string& character) {
        ActiveTextLayer one = l;
        one.content = character;
        auto built = build_layout(one, false, false, 0, 1);
        return built ? built->lines.front().width : 0;
    }

    static std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(const WrappedLayout& layout) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& line : layout.lines) out.emplace_back(line.line_start, line.line_length);
        return out;
    }
};

TEST_F(WrappedLayoutTest, ParagraphsAndEmptyLines) {
    ActiveTextLayer empty = layer("");
    empty.line_height = 1.5;
    auto one = build_layout(empty, false, false, 0, 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->lines.size(), 1u);
    EXPECT_FALSE(one->lines[0].line);
    EXPECT_DOUBLE_EQ(one->width, 20);     // the horizontal em
    EXPECT_DOUBLE_EQ(one->height, 30);    // F × em, not 1.2 em
    EXPECT_DOUBLE_EQ(one->lines[0].ascent, 16);
    EXPECT_DOUBLE_EQ(one->lines[0].descent, 4);

    ActiveTextLayer three = layer("a\n\nb\n");
    auto built = build_layout(three, false, false, 0, 1);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->lines.size(), 4u);  // a trailing line feed ends in an empty paragraph
    EXPECT_TRUE(built->lines[0].line);
    EXPECT_FALSE(built->lines[1].line);
    EXPECT_EQ(built->lines[2].paragraph_start, 3u);
    EXPECT_EQ(built->lines[3].paragraph_start, 5u);
    const LineLayout& a = built->lines[0];
    EXPECT_NEAR(built->height, 2 * (a.ascent + a.descent + a.leading) + 2 * 20, 1e-9);

    // Line height not above 0 counts as 1.
    ActiveTextLayer flat = layer("");
    flat.line_height = -2;
    EXPECT_DOUBLE_EQ(build_layout(flat, false, false, 0, 1)->height, 20);
}

TEST_F(WrappedLayoutTest, BalancingMovesABreakOnlyWhenItStrictlyEvens) {
    struct Case {
        const char* name;
        std::string text;
        const char* family;
        double width_in_chars;
        std::uint8_t style;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    } cases[] = {
        {"greedy", "aaaaa bb c", "DejaVu Sans Mono", 9.5, 1, {{0, 9}, {9, 1}}},
        {"balanced", "aaaaa bb c", "DejaVu Sans Mono", 9.5, 0, {{0, 6}, {6, 4}}},
        {"style 3 balances alike", "aaaaa bb c", "DejaVu Sans Mono", 9.5, 3, {{0, 6}, {6, 4}}},
        // |7 - 2| before and |2 - 7| after: an equal difference keeps the greedy break.
        {"equal difference", "aa bbbb cc", "DejaVu Sans Mono", 8.5, 0, {{0, 8}, {8, 2}}},
        {"no wrapping", "aaaaa bb c", "DejaVu Sans Mono", 3, 2, {{0, 10}}},
        // Ideographs break anywhere: 7 + 3 evens out to 5 + 5.
        {"cjk", "一二三四五六七八九十", "Noto Sans CJK JP", 7.5, 0, {{0, 5}, {5, 5}}},
        {"cjk greedy", "一二三四五六七八九十", "Noto Sans CJK JP", 7.5, 1, {{0, 7}, {7, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveTextLayer l = layer(c.text, c.family);
        l.wrap_style = c.style;
        const double unit = advance(l, std::string(c.text.substr(0, c.text[0] & 0x80 ? 3 : 1)));
        ASSERT_GT(unit, 0);
        auto built = build_layout(l, true, false, c.width_in_chars * unit, 1);
        ASSERT_TRUE(built);
        EXPECT_EQ(ranges(*built), c.expected);
    }
}

TEST_F(WrappedLayoutTest, WidthsPadAndFixedBoxes) {
    ActiveTextLayer l = layer("aaaa bbbb", "DejaVu Sans Mono");
    const double unit = advance(l, "a");
    auto shrunk = build_layout(l, true, false, 6 * unit, 1);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->lines.size(), 2u);
    EXPECT_NEAR(shrunk->width, 5 * unit, 1e-6);  // the widest line, its trailing blank included
    auto boxed = build_layout(l, true, true, 6 * unit, 1);
    EXPECT_NEAR(boxed->width, 6 * unit, 1e-9);
    // A wrap width under one em is raised to it.
    auto narrow = build_layout(l, true, true, 1, 1);
    EXPECT_NEAR(narrow->width, 20, 1e-9);

    struct PadCase {
        const char* name;
        std::optional<TextStrokeSpec> stroke;
        std::optional<TextShadowSpec> shadow;
        std::optional<TextBackgroundSpec> background;
        double scale;
        std::uint32_t pad;
    } pads[] = {
        {"base", {}, {}, {}, 1, 2},
        {"scale 1.5", {}, {}, {}, 1.5, 3},
        {"stroke and shadow", TextStrokeSpec{{1, 1, 1, 1}, 2.5f, 2.5f, 2.5f, StrokePosition::Outer},
         TextShadowSpec{{0, 0, 0, 1}, 3, -5, 2}, {}, 1, 2 + 10},
        {"background wins", {}, TextShadowSpec{{0, 0, 0, 1}, 1, 1, 1}, TextBackgroundSpec{{0, 0, 0, 1}, 8.2f, 0}, 1,
         2 + 9},
    };
    for (const auto& p : pads) {
        SCOPED_TRACE(p.name);
        ActiveTextLayer padded = l;
        padded.stroke = p.stroke;
        padded.shadow = p.shadow;
        padded.background = p.background;
        EXPECT_EQ(build_layout(padded, false, false, 0, p.scale)->pad, p.pad);
    }
}

TEST_F(WrappedLayoutTest, HugeFontsAreRefusedBeforeLayout) {
    ActiveTextLayer l = layer("Big");
    l.font_size = 1e7f;
    auto refused = build_layout(l, false, false, 0, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "text rasterization failed: text height 10000000px exceeds 32768px");

    ActiveTextLayer run_sized = layer("Big");
    TextRunSpec run;
    run.length_utf16 = 3;
    run.font_size = 1e30f;
    run_sized.runs.push_back(run);
    EXPECT_FALSE(build_layout(run_sized, false, false, 0, 1));

    ActiveTextLayer bad_text = layer("bad \xff text");
    auto invalid = build_layout(bad_text, false, false, 0, 1);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "text rasterization failed: CFMutableAttributedString");
}

TEST_F(WrappedLayoutTest, RunsOutsideTheParagraphOrEmptyChangeNothing) {
    ActiveTextLayer plain = layer("one\ntwo", "DejaVu Sans");
    ActiveTextLayer with_runs = plain;
    TextRunSpec empty_run;
    empty_run.start_utf16 = 1;
    empty_run.length_utf16 = 0;
    TextRunSpec beyond;
    beyond.start_utf16 = 100;
    beyond.length_utf16 = UINT32_MAX;  // the end saturates
    with_runs.runs = {empty_run, beyond};
    auto a = build_layout(plain, false, false, 0, 1);
    auto b = build_layout(with_runs, false, false, 0, 1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->lines.size(), b->lines.size());
    for (std::size_t i = 0; i < a->lines.size(); ++i) EXPECT_DOUBLE_EQ(a->lines[i].width, b->lines[i].width);
}

}  // namespace
}  // namespace tavik::preview::text_raster
