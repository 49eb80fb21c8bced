// Caption blocks read back as caption documents, and the round trip
// document → block → text → block → document.

#include "bridge/from_ast_caption.hpp"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "bridge/sequence_rate.hpp"
#include "bridge/to_ast_caption.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
namespace cap = types::caption;
using types::Time;

ast::CaptionEntry entry(std::string text, std::optional<ast::CaptionEntryStyle> style = std::nullopt) {
    return {ast::Duration::from_frames(24, 24.0), ast::Duration::from_rational(5, 2), std::move(text),
            std::move(style)};
}

const cap::CaptionFile& active(const cap::CaptionDocument& d) {
    const cap::CaptionFile* f = d.active_file();
    EXPECT_NE(f, nullptr);
    return *f;
}

TEST(DocumentFromBlock, DefaultsOfAnEmptyBlock) {
    const cap::CaptionDocument d = document_from_block(ast::CaptionBlock{});
    EXPECT_EQ(d.name, "Captions");
    EXPECT_EQ(d.id.version(), 4);
    ASSERT_EQ(d.files.size(), 1U);
    EXPECT_EQ(active(d).source_format, cap::CaptionFormat::Srt);
    EXPECT_FALSE(active(d).language);
    ASSERT_EQ(d.styles.size(), 1U);
    cap::CaptionStyle expected = cap::default_caption("Default");
    expected.id = d.styles[0].id;
    EXPECT_EQ(d.styles[0], expected);

    // Two readings never share the ids the text does not give.
    const cap::CaptionDocument again = document_from_block(ast::CaptionBlock{});
    EXPECT_NE(again.id, d.id);
    EXPECT_NE(again.styles[0].id, d.styles[0].id);
}

TEST(DocumentFromBlock, NameIdLanguageAndFormat) {
    ast::CaptionBlock block;
    block.name = "Deutsch";
    block.id = "0B7D6C2E-3F41-4A55-9E0A-1C2D3E4F5A6B";
    block.lang = "de";
    block.format = ast::CaptionBlockFormat::Webvtt;
    const cap::CaptionDocument d = document_from_block(block);
    EXPECT_EQ(d.name, "Deutsch");
    EXPECT_EQ(d.id.to_string(), "0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b");
    EXPECT_EQ(active(d).language, "de");
    EXPECT_EQ(active(d).source_format, cap::CaptionFormat::Vtt);

    block.id = "not-a-uuid";
    block.format = ast::CaptionBlockFormat::Ass;
    const cap::CaptionDocument other = document_from_block(block);
    EXPECT_EQ(other.id.version(), 4);
    EXPECT_EQ(active(other).source_format, cap::CaptionFormat::Ass);
}

TEST(DocumentFromBlock, BaseAlignmentFromPositionAndColumn) {
    struct Case {
        std::optional<ast::DimensionValue> position_y;
        std::optional<ast::TextAlign> column;
        cap::AssAlignment expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, cap::AssAlignment::BottomCenter},
        {ast::DimensionValue::percent(50), std::nullopt, cap::AssAlignment::MiddleCenter},
        {ast::DimensionValue::percent(10), std::nullopt, cap::AssAlignment::TopCenter},
        {ast::DimensionValue::percent(33), ast::TextAlign::Left, cap::AssAlignment::TopLeft},
        {ast::DimensionValue::percent(66), ast::TextAlign::Right, cap::AssAlignment::MiddleRight},
        {ast::DimensionValue::percent(66.5), std::nullopt, cap::AssAlignment::BottomCenter},
        {ast::DimensionValue::px(500), ast::TextAlign::Left, cap::AssAlignment::BottomLeft},  // clamped to 100
        {ast::DimensionValue::px(-20), std::nullopt, cap::AssAlignment::TopCenter},           // clamped to 0
        {std::nullopt, ast::TextAlign::Right, cap::AssAlignment::BottomRight},
    };
    for (const Case& c : cases) {
        ast::CaptionBlock block;
        block.position_y = c.position_y;
        block.style.text_align = c.column;
        EXPECT_EQ(document_from_block(block).styles[0].alignment, c.expected);
    }
    ast::CaptionBlock with_margin;
    with_margin.margin_v = 4000000000U;  // beyond a signed margin: held at its largest
    EXPECT_EQ(document_from_block(with_margin).styles[0].margin_v, INT32_MAX);
}

TEST(CueFromEntry, PositionsBecomeMargins) {
    struct Case {
        std::optional<ast::DimensionValue> x, y;
        std::optional<std::uint32_t> margin_v;
        std::optional<std::int32_t> margin_l_out, margin_v_out;
        std::optional<double> l_exact, v_exact;
    };
    const auto pct = ast::DimensionValue::percent;
    const Case cases[] = {
        {std::nullopt, pct(90), std::nullopt, std::nullopt, 10, std::nullopt, std::nullopt},
        {std::nullopt, pct(12.5), std::nullopt, std::nullopt, 88, std::nullopt, 87.5},  // away from zero
        {pct(12.4), std::nullopt, std::nullopt, 12, std::nullopt, 12.4, std::nullopt},
        {pct(-0.5), std::nullopt, std::nullopt, -1, std::nullopt, -0.5, std::nullopt},
        {ast::DimensionValue::px(250), ast::DimensionValue::px(-3), std::nullopt, 100, 100, std::nullopt,
         std::nullopt},
        {std::nullopt, std::nullopt, 7U, std::nullopt, 7, std::nullopt, std::nullopt},
        {std::nullopt, pct(40), 7U, std::nullopt, 60, std::nullopt, std::nullopt},  // the position wins
        {pct(1e300), std::nullopt, std::nullopt, INT32_MAX, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<cap::CaptionStyle> styles{cap::default_caption("Default")};
        const cap::CaptionCue cue =
            cue_from_entry(entry("x", ast::CaptionEntryStyle{{}, c.margin_v, c.x, c.y}), styles);
        EXPECT_EQ(cue.margin_l, c.margin_l_out);
        EXPECT_EQ(cue.margin_v, c.margin_v_out);
        EXPECT_EQ(cue.margin_l_exact, c.l_exact);
        EXPECT_EQ(cue.margin_v_exact, c.v_exact);
        EXPECT_FALSE(cue.style_id);
        EXPECT_EQ(styles.size(), 1U);
    }
}

TEST(CueFromEntry, TimesTextAndFreshIds) {
    std::vector<cap::CaptionStyle> styles{cap::default_caption("Default")};
    const cap::CaptionCue a = cue_from_entry(entry("Hi"), styles);
    const cap::CaptionCue b = cue_from_entry(entry("Hi"), styles);
    EXPECT_EQ(a.start, Time::from_rational(1, 1));
    EXPECT_EQ(a.end, Time::from_rational(5, 2));
    EXPECT_EQ(a.text, "Hi");
    EXPECT_TRUE(a.is_dialogue);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.version(), 4);
}

TEST(CueFromEntry, EqualEntryLooksShareOneAddedStyle) {
    std::vector<cap::CaptionStyle> styles{cap::default_caption("Default")};
    ast::CaptionEntryStyle big;
    big.style.size = 63.5;  // rounds to 64
    big.style.color = "#00FF0080";
    big.style.text_align = ast::TextAlign::Right;
    const cap::CaptionCue first = cue_from_entry(entry("one", big), styles);
    const cap::CaptionCue second = cue_from_entry(entry("two", big), styles);
    const cap::CaptionCue plain = cue_from_entry(entry("three"), styles);
    ASSERT_EQ(styles.size(), 2U);
    EXPECT_EQ(first.style_id, styles[1].id);
    EXPECT_EQ(second.style_id, styles[1].id);
    EXPECT_FALSE(plain.style_id);
    EXPECT_EQ(styles[1].name, "Arial 64px");
    EXPECT_EQ(styles[1].font_size, 64U);
    EXPECT_EQ(styles[1].primary_color, "#8000FF00");
    EXPECT_EQ(styles[1].alignment, cap::AssAlignment::BottomRight);  // row of the base, column of the entry
    EXPECT_NE(styles[1].id, styles[0].id);

    // A look equal to the base's shares the base style.
    ast::CaptionEntryStyle same;
    same.style.bold = false;
    EXPECT_EQ(cue_from_entry(entry("four", same), styles).style_id, styles[0].id);
    EXPECT_EQ(styles.size(), 2U);
}

TEST(ApplyTextStyle, EachKeyPresent) {
    cap::CaptionStyle s = cap::default_caption("Default");
    const cap::CaptionStyle before = s;
    apply_text_style(s, ast::TextStyle{});
    EXPECT_EQ(s, before);

    ast::TextStyle t;
    t.font = "Inter";         // not applied
    t.line_height = 2;        // not applied
    t.size = 0.2;             // at least 1
    t.color = "#11223344";
    t.stroke = ast::TextStroke{"nonsense", 5.0, ast::StrokePosition::Inner};
    t.background = ast::TextBackground{"#ABCDEF", 3.0, -4.0};
    t.extra_strokes = {{std::nullopt, -2.0, ast::StrokePosition::Center}, {"#FFFFFF80", std::nullopt, {}}};
    t.letter_spacing = 1.25;
    t.underline = true;
    t.motion.motion_out = ast::TextMotionStep{ast::TextMotionEffect::Zoom, ast::TextMotionUnit::Char, {}};
    apply_text_style(s, t);
    EXPECT_EQ(s.font_family, "Arial");
    EXPECT_EQ(s.font_size, 1U);
    EXPECT_EQ(s.primary_color, "#44332211");
    EXPECT_EQ(s.outline_color, "#FF000000");  // unreadable text colour
    EXPECT_EQ(s.outline, 5.0F);
    EXPECT_EQ(s.back_color, "#FFEFCDAB");
    EXPECT_EQ(s.box_radius, 0.0F);
    ASSERT_EQ(s.extra_outlines.size(), 2U);
    EXPECT_EQ(s.extra_outlines[0], (types::clip::TextStroke{"#FF000000", 0.0, types::clip::StrokePosition::Outer}));
    EXPECT_EQ(s.extra_outlines[1], (types::clip::TextStroke{"#80FFFFFF", 0.0, types::clip::StrokePosition::Outer}));
    EXPECT_EQ(s.spacing, 1.25F);
    EXPECT_TRUE(s.underline);
    ASSERT_TRUE(s.motion);
    EXPECT_FALSE(s.motion->enter || s.motion->emphasis);
    ASSERT_TRUE(s.motion->exit);
    EXPECT_EQ(s.motion->exit->effect, types::clip::TextMotionEffect::Zoom);

    // A huge or NaN size is held, never undefined.
    t = {};
    t.size = 1e30;
    apply_text_style(s, t);
    EXPECT_EQ(s.font_size, UINT32_MAX);
    t.size = std::nan("");
    apply_text_style(s, t);
    EXPECT_EQ(s.font_size, 1U);
}

TEST(ApplyTextStyle, ShadowLengthAndDirection) {
    cap::CaptionStyle s = cap::default_caption("Default");
    ast::TextStyle t;
    t.shadow = ast::TextShadow{std::nullopt, std::nullopt, 5.0, 9.0};  // no x: nothing
    apply_text_style(s, t);
    EXPECT_EQ(s.shadow, 0.0F);

    t.shadow = ast::TextShadow{std::nullopt, 2.0, -2.0, std::nullopt};
    apply_text_style(s, t);
    EXPECT_NEAR(s.shadow, 2.0, 1e-6);
    ASSERT_TRUE(s.shadow_angle);
    EXPECT_NEAR(*s.shadow_angle, 45.0, 1e-4);

    t.shadow = ast::TextShadow{std::nullopt, -1.0, -1.0, std::nullopt};  // up and left
    apply_text_style(s, t);
    EXPECT_NEAR(*s.shadow_angle, 315.0, 1e-4);

    t.shadow = ast::TextShadow{std::nullopt, 4.0, std::nullopt, std::nullopt};  // the angle stays
    apply_text_style(s, t);
    EXPECT_EQ(s.shadow, 4.0F);
    EXPECT_NEAR(*s.shadow_angle, 315.0, 1e-4);

    // Through the writer and back: shadow 2 at 45 degrees.
    cap::CaptionStyle angled = cap::default_caption("Default");
    angled.shadow = 2;
    angled.shadow_angle = 45;
    cap::CaptionStyle read = cap::default_caption("Default");
    apply_text_style(read, style_diff(angled, read));
    EXPECT_NEAR(read.shadow, 2.0, 1e-5);
    ASSERT_TRUE(read.shadow_angle);
    EXPECT_NEAR(*read.shadow_angle, 45.0, 1e-4);
}

// ---- round trip -------------------------------------------------------------

// Gives `read` the ids of `original` wherever the text cannot carry them:
// the file, its layer, the cues and the styles (by position).
void adopt_regenerated_ids(cap::CaptionDocument& read, const cap::CaptionDocument& original) {
    ASSERT_EQ(read.files.size(), original.files.size());
    ASSERT_EQ(read.styles.size(), original.styles.size());
    std::map<utils::Uuid, utils::Uuid> style_ids;
    for (std::size_t i = 0; i < read.styles.size(); ++i) {
        style_ids[read.styles[i].id] = original.styles[i].id;
        read.styles[i].id = original.styles[i].id;
    }
    read.active_file_id = original.active_file_id;
    for (std::size_t f = 0; f < read.files.size(); ++f) {
        read.files[f].id = original.files[f].id;
        ASSERT_EQ(read.files[f].layers.size(), original.files[f].layers.size());
        for (std::size_t l = 0; l < read.files[f].layers.size(); ++l) {
            auto& cues = read.files[f].layers[l].cues;
            const auto& want = original.files[f].layers[l].cues;
            read.files[f].layers[l].id = original.files[f].layers[l].id;
            ASSERT_EQ(cues.size(), want.size());
            for (std::size_t c = 0; c < cues.size(); ++c) {
                cues[c].id = want[c].id;
                if (cues[c].style_id) cues[c].style_id = style_ids.at(*cues[c].style_id);
            }
        }
    }
}

cap::CaptionDocument through_text(const cap::CaptionDocument& d, std::optional<double> fps, std::string* text) {
    ast::TavikFile file;
    file.captions.push_back(with_sequence_fps(fps, [&] { return document_to_block(d); }));
    *text = taviklang::printer::print(file);
    auto parsed = taviklang::parser::parse(*text);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().to_string()) << "\n" << *text;
    if (!parsed || parsed->captions.size() != 1) return {};
    return document_from_block(parsed->captions[0]);
}

// A document in the shape a block can carry: one file with one layer, a
// base style and one further look.
cap::CaptionDocument block_shaped_document() {
    cap::CaptionDocument d = cap::CaptionDocument::create("Subtitles \"EN\"");
    cap::CaptionFile& file = d.files.front();
    file.language = "en-GB";
    file.source_format = cap::CaptionFormat::Vtt;

    cap::CaptionStyle base = cap::default_caption("Default");
    base.font_size = 60;
    base.primary_color = "#FF00FFFF";
    base.outline_color = "#CC112233";
    base.bold = true;
    base.box_radius = 4;
    base.alignment = cap::AssAlignment::TopLeft;
    base.margin_v = 20;
    base.extra_outlines = {{"#FF0000FF", 1.5, types::clip::StrokePosition::Outer}};

    cap::CaptionStyle look = base;
    look.id = utils::Uuid::v4();
    look.name = "Arial 72px";
    look.font_size = 72;
    look.italic = true;
    look.bold = false;
    look.spacing = 1.5F;
    look.shadow = 3;
    look.back_color = "#40000000";
    look.alignment = cap::AssAlignment::TopRight;
    look.extra_outlines = {{"#FF00FF00", 3, types::clip::StrokePosition::Outer},
                           {"#80FFFFFF", 0.5, types::clip::StrokePosition::Outer}};
    look.motion = types::clip::TextMotion{
        .enter = types::clip::TextMotionStep{types::clip::TextMotionEffect::Typewriter,
                                             types::clip::TextMotionUnit::Char, 0.75},
        .exit = types::clip::TextMotionStep{types::clip::TextMotionEffect::Fade, types::clip::TextMotionUnit::Whole,
                                            std::nullopt}};
    d.styles = {base, look};

    std::vector<cap::CaptionCue> cues;
    cues.push_back(cap::CaptionCue::create(Time::from_rational(1, 1), Time::from_rational(2, 1), "On the grid"));
    cues.back().style_id = look.id;
    cues.back().margin_l = 12;
    cues.back().margin_l_exact = 12.4;
    cues.back().margin_v = 10;
    cues.push_back(cap::CaptionCue::create(Time::from_rational(7, 3), Time::from_rational(1001, 400),
                                           "Off the grid,\nwith \\ and \"quotes\"\tand ünïcödé"));
    cues.push_back(cap::CaptionCue::create(Time::from_rational(3, 1), Time::from_rational(4, 1), "Same look"));
    cues.back().style_id = look.id;
    cues.back().margin_v = 30;
    cues.back().margin_v_exact = 29.75;
    file.layers.front().cues = std::move(cues);
    return d;
}

TEST(CaptionBlockRoundTrip, DocumentThroughTextComesBackEqual) {
    const cap::CaptionDocument original = block_shaped_document();
    for (const std::optional<double> fps : {std::optional<double>(24.0), std::optional<double>()}) {
        std::string text;
        cap::CaptionDocument read = through_text(original, fps, &text);
        adopt_regenerated_ids(read, original);
        EXPECT_EQ(read, original) << text;
        if (fps) {
            EXPECT_NE(text.find("[24f@24 -> 48f@24]"), std::string::npos) << text;
        }

        // A second pass changes nothing more, text included.
        std::string second;
        cap::CaptionDocument again = through_text(read, fps, &second);
        EXPECT_EQ(second, text);
        adopt_regenerated_ids(again, original);
        EXPECT_EQ(again, original);
    }
}

}  // namespace
}  // namespace tavik::bridge
