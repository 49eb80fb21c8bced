#include "types/caption/inline/run_builder.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

using style::RunStyle;

RunStyle default_style() {
    RunStyle s;
    s.font_family = "Arial";
    s.font_size = 20;
    s.primary_color = "#FFFFFF";
    s.secondary_color = "#FF0000";
    s.outline_color = "#000000";
    s.back_color = "#000000";
    return s;
}

RunStyle bold() {
    RunStyle s = default_style();
    s.bold = true;
    return s;
}

CaptionAssDrawing drawing() { return CaptionAssDrawing{1, 0, 384, 288, "m 0 0 l 1 1"}; }

struct Span {
    std::uint32_t start;
    std::uint32_t length;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const RunBuilder& b) {
    std::vector<Span> out;
    for (const CaptionTextRun& r : b.runs()) out.push_back({r.start_utf16, r.length_utf16});
    return out;
}

TEST(RunBuilder, Utf16LengthByLeadByte) {
    EXPECT_EQ(utf16_length(""), 0U);
    EXPECT_EQ(utf16_length("ab"), 2U);
    EXPECT_EQ(utf16_length("\xC3\xA9"), 1U);          // é
    EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1U);      // €
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2U);  // U+1F600
    EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80\xEF\xBF\xBC"), 4U);
}

TEST(RunBuilder, RunsOnlyWhereTheStyleDiffers) {
    RunBuilder b(default_style(), 0, 288);
    b.append("plain");
    b.finish_span();
    EXPECT_TRUE(b.runs().empty());

    b.set_style(default_style());  // equal to the current one: nothing
    b.set_style(bold());
    b.set_style(default_style());  // an empty bold span: no run
    b.set_style(bold());
    b.append("\xF0\x9F\x98\x80x");
    b.set_style(default_style());
    b.append("y");
    b.finish_span();
    EXPECT_EQ(spans(b), (std::vector<Span>{{5, 3}}));
    EXPECT_TRUE(b.runs()[0].bold);
    EXPECT_EQ(b.length_utf16(), 9U);
}

TEST(RunBuilder, SyllablesSpanTheirStyleChanges) {
    RunBuilder b(default_style(), 250, 288);
    b.open_syllable(CaptionKaraokeMode::Sweep, 0, 1000);
    b.append("ab");
    b.set_style(bold());
    // Before the syllable closes, its first part knows no length yet.
    ASSERT_EQ(b.runs().size(), 1U);
    EXPECT_EQ(b.runs()[0].karaoke->word_length_utf16, 0U);
    b.append("c");
    b.close_syllable();
    b.append("d");
    b.finish_span();
    ASSERT_EQ(spans(b), (std::vector<Span>{{0, 2}, {2, 1}, {3, 1}}));
    for (int i : {0, 1}) {
        const CaptionKaraoke& k = *b.runs()[i].karaoke;
        EXPECT_EQ(k.mode, CaptionKaraokeMode::Sweep);
        EXPECT_EQ(k.word_start_utf16, 0U);
        EXPECT_EQ(k.word_length_utf16, 3U);
        EXPECT_EQ(k.progress, 0.25F);
        EXPECT_EQ(k.secondary_color, "#FF0000");
    }
    EXPECT_FALSE(b.runs()[2].karaoke);
}

TEST(RunBuilder, KaraokeProgress) {
    struct Case {
        CaptionKaraokeMode mode;
        double start, duration, time;
        float progress;
    };
    const Case cases[] = {
        {CaptionKaraokeMode::Sweep, 100, 200, 200, 0.5F},
        {CaptionKaraokeMode::Sweep, 100, 200, 99, 0},
        {CaptionKaraokeMode::Sweep, 100, 200, 300, 1},
        {CaptionKaraokeMode::Sweep, 100, 0, 100, 1},
        {CaptionKaraokeMode::Sweep, 100, -50, 100, 1},
        {CaptionKaraokeMode::Step, 100, 200, 99.9, 0},
        {CaptionKaraokeMode::Step, 100, 200, 100, 1},
        {CaptionKaraokeMode::Outline, 100, 200, 150, 1},
        // A clock run to infinity and back is NaN: not sung.
        {CaptionKaraokeMode::Sweep, std::nan(""), 200, 150, 0},
        {CaptionKaraokeMode::Step, std::nan(""), 200, 150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        RunBuilder b(default_style(), c.time, 288);
        b.open_syllable(c.mode, c.start, c.duration);
        b.append("x");
        b.close_syllable();
        ASSERT_EQ(b.runs().size(), 1U);
        EXPECT_EQ(b.runs()[0].karaoke->progress, c.progress);
    }
}

TEST(RunBuilder, Drawings) {
    // In the default style, with no syllable: still a run of one U+FFFC.
    RunBuilder plain(default_style(), 0, 288);
    plain.append("a");
    plain.push_drawing(drawing());
    EXPECT_EQ(plain.text(), "a\xEF\xBF\xBC");
    ASSERT_EQ(spans(plain), (std::vector<Span>{{1, 1}}));
    EXPECT_EQ(plain.runs()[0].ass_drawing, drawing());
    EXPECT_FALSE(plain.runs()[0].karaoke);

    // Right after a syllable opened, the drawing is that syllable.
    RunBuilder joined(default_style(), 0, 288);
    joined.open_syllable(CaptionKaraokeMode::Step, 0, 100);
    joined.push_drawing(drawing());
    ASSERT_EQ(joined.runs().size(), 1U);
    EXPECT_EQ(joined.runs()[0].karaoke->word_length_utf16, 1U);
    EXPECT_FALSE(joined.syllable_open());

    // A syllable that already has text ends before the drawing.
    RunBuilder ended(default_style(), 0, 288);
    ended.open_syllable(CaptionKaraokeMode::Step, 0, 100);
    ended.append("ab");
    ended.push_drawing(drawing());
    ASSERT_EQ(spans(ended), (std::vector<Span>{{0, 2}, {2, 1}}));
    EXPECT_EQ(ended.runs()[0].karaoke->word_length_utf16, 2U);
    EXPECT_FALSE(ended.runs()[1].karaoke);
}

TEST(RunBuilder, PerspectiveOnlyWithXOrYRotation) {
    RunBuilder b(default_style(), 0, 720);
    RunStyle tilted = default_style();
    tilted.rotation_y = 10;
    b.set_style(tilted);
    b.append("a");
    RunStyle turned = default_style();
    turned.angle = 10;
    b.set_style(turned);
    b.append("b");
    b.finish_span();
    ASSERT_EQ(b.runs().size(), 2U);
    EXPECT_EQ(b.runs()[0].perspective_play_res_y, 720);
    EXPECT_FALSE(b.runs()[1].perspective_play_res_y);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
