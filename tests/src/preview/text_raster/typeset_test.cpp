#include "preview/text_raster/typeset.hpp"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "preview/text_raster/wrap.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::preview::text_raster {
namespace {

std::shared_ptr<AttrString> plain_string(const std::string& text, const std::string& family, double size,
                                         double scale_x = 1, double scale_y = 1) {
    auto string = std::make_shared<AttrString>(text);
    string->set_font(string->whole(), build_ct_font_with_scale(family, false, false, size, scale_x, scale_y));
    string->set_foreground(string->whole(), {1, 1, 1, 1});
    return string;
}

class Typesetting : public ::testing::Test {
protected:
    void SetUp() override { testing::use_fixture_fonts(); }
};

// Lines of pango-view at the same width, unhinted, as UTF-16 ranges.
std::vector<LineRange> pango_view_lines(const std::string& text, const std::string& family, int size,
                                        int width) {
    test::ScratchDir dir("pango-view");
    const auto out = dir.path() / "layout.json";
    // The text is UTF-8 whatever the caller's locale: pango-view reads its
    // argument in the locale's charset and refuses it under plain C.
    const std::string command =
        "LC_ALL=C.UTF-8 pango-view -q --pixels --hinting=none --hint-metrics=off --subpixel-positions --wrap=word-char"
        " --font=" + test::shell_quote(family + " " + std::to_string(size)) + " -w " + std::to_string(width) +
        " --serialize-to=" + test::shell_quote(out.string()) + " -o " +
        test::shell_quote((dir.path() / "out.png").string()) + " -t " + test::shell_quote(text);
    std::vector<LineRange> lines;
    if (!test::shell_output(command)) return lines;
    std::ifstream in(out);
    const auto layout = nlohmann::json::parse(in, nullptr, false);
    if (layout.is_discarded()) return lines;
    const Utf16Index index(text);
    for (const auto& line : layout["output"]["lines"]) {
        const std::uint32_t start = line["start-index"];
        const std::uint32_t length = line["length"];
        lines.emplace_back(index.utf16_of(start), index.utf16_of(start + length) - index.utf16_of(start));
    }
    return lines;
}

TEST_F(Typesetting, GreedyBreaksAreThoseOfPangoView) {
    struct Case {
        const char* name;
        std::string text;
        const char* family;
        int width;
    } cases[] = {
        {"latin", "The quick brown fox jumps over the lazy dog, twice over again and again.", "DejaVu Sans", 180},
        {"latin narrow", "Pack my box with five dozen liquor jugs", "Helvetica", 90},
        {"cjk", "日本語の文章は単語の間に空白がありませんが、どこでも改行できます。", "DejaVu Sans", 150},
        {"hebrew", "שלום עולם זהו משפט ארוך בעברית כדי לבדוק שבירת שורות", "DejaVu Sans", 160},
        {"arabic", "مرحبا بالعالم هذه جملة طويلة باللغة العربية لاختبار الالتفاف", "DejaVu Sans", 160},
        {"emoji", "Smile \u263A twice \U0001F600\U0001F600 and hearts \u2764\u2764 all around the day", "DejaVu Sans",
         120},
        {"mixed", "Hello שלום world עולם again", "DejaVu Sans", 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = 20;
        auto string = plain_string(c.text, c.family, size);
        const Typesetter typesetter(string);
        const auto ours = line_ranges(typesetter, c.text, string->length(), true, 1, c.width);
        const auto theirs = pango_view_lines(c.text, c.family, size, c.width);
        ASSERT_FALSE(theirs.empty());
        EXPECT_GT(ours.size(), 1u);
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(Typesetting, LinesMeasureCaretsAndRunsInUtf16) {
    // A character outside the basic plane takes two UTF-16 units.
    const std::string text = "ab\U0001F600cd";
    auto string = plain_string(text, "DejaVu Sans", 30);
    string->set_foreground({2, 4}, {1, 0, 0, 1});
    string->set_run_boundary({0, 2}, 0);
    const Typesetter typesetter(string);
    const TextLine line = typesetter.create_line(0, string->length());
    EXPECT_EQ(string->length(), 6u);
    EXPECT_GT(line.width, 0);
    EXPECT_GT(line.ascent, 20);
    EXPECT_GT(line.descent, 4);
    EXPECT_DOUBLE_EQ(line.offset_for_string_index(0), 0);
    EXPECT_NEAR(line.offset_for_string_index(6), line.width, 1e-6);
    EXPECT_LT(line.offset_for_string_index(2), line.offset_for_string_index(4));
    // Runs split where styles were set, even where the colour is the same.
    std::vector<Utf16Range> ranges;
    for (const auto& run : line.glyph_runs()) ranges.push_back(run.range);
    const std::vector<Utf16Range> expected{{0, 2}, {2, 4}, {4, 6}};
    EXPECT_EQ(ranges, expected);
    EXPECT_EQ(string->run_boundary_at(1), 0);
    EXPECT_EQ(string->run_boundary_at(2), std::nullopt);

    // A right-to-left line puts its first caret on the right.
    auto hebrew = plain_string("שלום", "DejaVu Sans", 30);
    const TextLine rtl = Typesetter(hebrew).create_line(0, hebrew->length());
    EXPECT_NEAR(rtl.offset_for_string_index(0), rtl.width, 1e-6);
    EXPECT_NEAR(rtl.offset_for_string_index(4), 0, 1e-6);
}

TEST_F(Typesetting, ScaledFontsScaleAdvancesAndHeights) {
    auto plain = plain_string("Scale me", "DejaVu Sans", 20);
    auto scaled = plain_string("Scale me", "DejaVu Sans", 20, 2, 0.5);
    const TextLine a = Typesetter(plain).create_line(0, plain->length());
    const TextLine b = Typesetter(scaled).create_line(0, scaled->length());
    EXPECT_NEAR(b.width, 2 * a.width, 0.05 * a.width);
    EXPECT_NEAR(b.ascent, 0.5 * a.ascent, 0.05 * a.ascent);
}

TEST_F(Typesetting, SuggestionsTakeAtLeastOneCharacter) {
    auto string = plain_string("\U0001F600xyz", "DejaVu Sans", 40);
    const Typesetter typesetter(string);
    EXPECT_EQ(typesetter.suggest_line_break(0, 1), 2u);  // the whole pair
    EXPECT_EQ(typesetter.suggest_line_break(2, 0.5), 1u);
    EXPECT_EQ(typesetter.suggest_line_break(5, 1000), 0u);
    // A hard line separator ends the line however wide it may be.
    auto separated = plain_string("one\u2028two", "DejaVu Sans", 20);
    EXPECT_EQ(Typesetter(separated).suggest_line_break(0, 1000), 4u);
}

}  // namespace
}  // namespace tavik::preview::text_raster
