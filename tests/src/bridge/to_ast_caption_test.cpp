// Caption documents written as caption blocks: which cues become entries,
// their order and placement, and the style differences a block carries.

#include "bridge/to_ast_caption.hpp"

#include <gtest/gtest.h>

#include "bridge/sequence_rate.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
namespace cap = types::caption;
using types::Time;

cap::CaptionCue cue_at(std::int64_t start_secs, std::string text) {
    return cap::CaptionCue::create(Time::from_rational(start_secs, 1), Time::from_rational(start_secs + 1, 1),
                                   std::move(text));
}

cap::CaptionDocument document_with(std::vector<cap::CaptionLayer> layers) {
    cap::CaptionDocument d = cap::CaptionDocument::create("Subs");
    d.files.front().layers = std::move(layers);
    d.styles = {cap::default_caption("Default")};
    return d;
}

std::vector<std::string> entry_texts(const ast::CaptionBlock& block) {
    std::vector<std::string> out;
    for (const auto& e : block.entries) out.push_back(e.text);
    return out;
}

TEST(DocumentToBlock, WithoutActiveFileOnlyNameAndId) {
    cap::CaptionDocument d = document_with({cap::CaptionLayer::create("L")});
    d.files.front().layers.front().cues.push_back(cue_at(1, "hidden"));
    d.active_file_id = utils::Uuid::v4();  // names no file
    ast::CaptionBlock expected;
    expected.name = "Subs";
    expected.id = d.id.to_string();
    EXPECT_EQ(document_to_block(d), expected);
}

TEST(DocumentToBlock, EntriesOfVisibleDialogueLayersInLayerThenStartOrder) {
    cap::CaptionLayer top = cap::CaptionLayer::create("top");
    top.z_index = 2;
    top.cues = {cue_at(0, "z2 first")};
    cap::CaptionLayer low = cap::CaptionLayer::create("low");
    low.z_index = 1;
    low.cues = {cue_at(5, "z1 late"), cue_at(3, "z1 early"), cue_at(4, " \t\u3000"), cue_at(6, "comment")};
    low.cues[3].is_dialogue = false;
    cap::CaptionLayer hidden = cap::CaptionLayer::create("hidden");
    hidden.visible = false;
    hidden.cues = {cue_at(1, "invisible")};

    cap::CaptionDocument d = document_with({top, low, hidden});
    d.files.front().language = "de";
    const ast::CaptionBlock block = document_to_block(d);
    EXPECT_EQ(entry_texts(block), (std::vector<std::string>{"z1 early", "z1 late", "z2 first"}));
    EXPECT_EQ(block.lang, "de");
    EXPECT_EQ(block.format, ast::CaptionBlockFormat::Srt);
    // The built-in style adds nothing to the block.
    EXPECT_EQ(block.style, ast::TextStyle{});
    EXPECT_FALSE(block.margin_v || block.position_y || block.position_x || block.kind || block.output);
}

TEST(DocumentToBlock, SourceFormats) {
    const std::pair<cap::CaptionFormat, ast::CaptionBlockFormat> cases[] = {
        {cap::CaptionFormat::Srt, ast::CaptionBlockFormat::Srt},
        {cap::CaptionFormat::Vtt, ast::CaptionBlockFormat::Webvtt},
        {cap::CaptionFormat::Ass, ast::CaptionBlockFormat::Ass},
        {cap::CaptionFormat::Sbv, ast::CaptionBlockFormat::Srt},
    };
    for (const auto& [model, text] : cases) {
        cap::CaptionDocument d = document_with({cap::CaptionLayer::create("L")});
        d.files.front().source_format = model;
        EXPECT_EQ(document_to_block(d).format, text);
    }
}

TEST(DocumentToBlock, EntryTimesFollowTheSequenceRate) {
    cap::CaptionLayer layer = cap::CaptionLayer::create("L");
    layer.cues = {cap::CaptionCue::create(Time::from_rational(2, 1), Time::from_rational(1, 7), "a")};
    const cap::CaptionDocument d = document_with({layer});

    const ast::CaptionBlock on_grid = with_sequence_fps(24.0, [&] { return document_to_block(d); });
    ASSERT_EQ(on_grid.entries.size(), 1U);
    EXPECT_EQ(ast::to_text(on_grid.entries[0].start), "48f@24");
    EXPECT_EQ(on_grid.entries[0].end, ast::Duration::from_rational(1, 7));
    EXPECT_FALSE(on_grid.entries[0].end.frame_count);

    const ast::CaptionBlock no_rate = document_to_block(d);
    EXPECT_FALSE(no_rate.entries[0].start.frame_count);
    EXPECT_EQ(no_rate.entries[0].start, ast::Duration::from_rational(2, 1));
}

TEST(DocumentToBlock, CueMarginsBecomePositions) {
    struct Case {
        std::optional<std::int32_t> margin_l, margin_v;
        std::optional<double> l_exact, v_exact;
        std::optional<double> position_x, position_y;
    };
    const Case cases[] = {
        {std::nullopt, 10, std::nullopt, std::nullopt, std::nullopt, 90},
        {12, std::nullopt, 12.4, std::nullopt, 12.4, std::nullopt},
        {12, std::nullopt, 13, std::nullopt, 12, std::nullopt},      // too far from 12: the whole one
        {12, 20, 12.5, 19.75, 12.5, 80.25},
        {std::nullopt, std::nullopt, 3.0, 4.0, std::nullopt, std::nullopt},  // exact alone counts not
    };
    for (const Case& c : cases) {
        cap::CaptionCue cue = cue_at(0, "x");
        cue.margin_l = c.margin_l;
        cue.margin_v = c.margin_v;
        cue.margin_l_exact = c.l_exact;
        cue.margin_v_exact = c.v_exact;
        cap::CaptionLayer layer = cap::CaptionLayer::create("L");
        layer.cues = {cue};
        const ast::CaptionBlock block = document_to_block(document_with({layer}));
        ASSERT_EQ(block.entries.size(), 1U);
        const auto& style = block.entries[0].entry_style;
        if (!c.position_x && !c.position_y) {
            EXPECT_FALSE(style);
            continue;
        }
        ASSERT_TRUE(style);
        auto percent = [](std::optional<double> v) {
            return v ? std::optional(ast::DimensionValue::percent(*v)) : std::nullopt;
        };
        EXPECT_EQ(style->position_x, percent(c.position_x));
        EXPECT_EQ(style->position_y, percent(c.position_y));
        EXPECT_FALSE(style->margin_v);
        EXPECT_EQ(style->style, ast::TextStyle{});
    }
}

TEST(DocumentToBlock, EntryStyleIsTheDifferenceFromTheFirstStyle) {
    cap::CaptionDocument d = document_with({cap::CaptionLayer::create("L")});
    cap::CaptionStyle loud = d.styles.front();
    loud.id = utils::Uuid::v4();
    loud.bold = true;
    d.styles.push_back(loud);
    cap::CaptionStyle same = d.styles.front();
    same.id = utils::Uuid::v4();
    same.name = "Same look";
    d.styles.push_back(same);

    auto& cues = d.files.front().layers.front().cues;
    cues = {cue_at(0, "first style"), cue_at(1, "loud"), cue_at(2, "unknown id"), cue_at(3, "same look"),
            cue_at(4, "no style")};
    cues[0].style_id = d.styles[0].id;
    cues[1].style_id = loud.id;
    cues[2].style_id = utils::Uuid::v4();
    cues[3].style_id = same.id;
    const ast::CaptionBlock block = document_to_block(d);
    ASSERT_EQ(block.entries.size(), 5U);
    ast::TextStyle bold;
    bold.bold = true;
    ASSERT_TRUE(block.entries[1].entry_style);
    EXPECT_EQ(block.entries[1].entry_style->style, bold);
    for (int i : {0, 2, 3, 4}) EXPECT_FALSE(block.entries[i].entry_style) << i;
}

TEST(DocumentToBlock, BlockStyleMarginAndAlignment) {
    struct Case {
        cap::AssAlignment alignment;
        std::optional<double> position_y;
        std::optional<ast::TextAlign> text_align;
    };
    const Case cases[] = {
        {cap::AssAlignment::BottomCenter, std::nullopt, std::nullopt},
        {cap::AssAlignment::BottomLeft, std::nullopt, ast::TextAlign::Left},
        {cap::AssAlignment::MiddleCenter, 50, ast::TextAlign::Center},
        {cap::AssAlignment::MiddleRight, 50, ast::TextAlign::Right},
        {cap::AssAlignment::TopCenter, 10, ast::TextAlign::Center},
        {cap::AssAlignment::TopLeft, 10, ast::TextAlign::Left},
    };
    for (const Case& c : cases) {
        cap::CaptionDocument d = document_with({cap::CaptionLayer::create("L")});
        d.styles.front().alignment = c.alignment;
        const ast::CaptionBlock block = document_to_block(d);
        EXPECT_EQ(block.position_y, c.position_y ? std::optional(ast::DimensionValue::percent(*c.position_y))
                                                 : std::nullopt);
        EXPECT_EQ(block.style.text_align, c.text_align);
    }
    cap::CaptionDocument d = document_with({cap::CaptionLayer::create("L")});
    d.styles.front().margin_v = 24;
    EXPECT_EQ(document_to_block(d).margin_v, 24U);
    d.styles.front().margin_v = -5;
    EXPECT_EQ(document_to_block(d).margin_v, 0U);
    d.styles.front().margin_v = 10;  // the built-in one
    EXPECT_FALSE(document_to_block(d).margin_v);
    d.styles.clear();
    EXPECT_EQ(document_to_block(d).style, ast::TextStyle{});
}

TEST(StyleDiff, ColoursInTextFormUpperCaseWithAlphaOnlyWhenTranslucent) {
    const cap::CaptionStyle base = cap::default_caption("Default");
    const std::pair<std::string, std::string> cases[] = {
        {"#FF0000FF", "#FF0000"},    // opaque red
        {"#ff00ff00", "#00FF00"},    // lower-case input, upper-case out
        {"#80FF0000", "#0000FF80"},  // half-transparent blue
        {"#00000000", "#00000000"},  // fully transparent black
        {"#123", "#FFFFFF"},         // unreadable
    };
    for (const auto& [model, text] : cases) {
        cap::CaptionStyle s = base;
        s.primary_color = model;
        EXPECT_EQ(style_diff(s, base).color, text) << model;
    }
}

TEST(StyleDiff, EachKeyOnlyWhenItDiffers) {
    const cap::CaptionStyle base = cap::default_caption("Default");
    EXPECT_EQ(style_diff(base, base), ast::TextStyle{});

    cap::CaptionStyle ignored = base;  // not compared at all
    ignored.id = utils::Uuid::v4();
    ignored.name = "Other";
    ignored.font_family = "Inter";
    ignored.secondary_color = "#FF123456";
    ignored.scale_x = 50;
    ignored.angle = 10;
    ignored.border_style = cap::BorderStyle::OpaqueBox;
    ignored.margin_l = 99;
    ignored.encoding = 7;
    ignored.spacing = base.spacing + 1e-8F;  // within single-precision noise
    EXPECT_EQ(style_diff(ignored, base), ast::TextStyle{});

    cap::CaptionStyle s = base;
    s.font_size = 72;
    s.spacing = 2.5F;
    s.italic = true;
    s.outline = 4;  // colour unchanged: width only
    s.box_radius = 6;
    s.extra_outlines = {{"#FF00FF00", 3, types::clip::StrokePosition::Center}};
    s.motion = types::clip::TextMotion{.enter = types::clip::TextMotionStep{
                                           .effect = types::clip::TextMotionEffect::Pop,
                                           .unit = types::clip::TextMotionUnit::Word,
                                           .duration = 0.25}};
    const ast::TextStyle diff = style_diff(s, base);
    EXPECT_EQ(diff.size, 72.0);
    EXPECT_EQ(diff.letter_spacing, 2.5);
    EXPECT_EQ(diff.italic, true);
    EXPECT_FALSE(diff.bold || diff.underline || diff.strikeout || diff.font || diff.font_weight ||
                 diff.line_height || diff.text_align);
    EXPECT_EQ(diff.stroke, (ast::TextStroke{std::nullopt, 4.0, std::nullopt}));
    // The fill goes with any background change; the radius only when it moved.
    EXPECT_EQ(diff.background, (ast::TextBackground{"#00000080", std::nullopt, 6.0}));
    ASSERT_EQ(diff.extra_strokes.size(), 1U);
    EXPECT_EQ(diff.extra_strokes[0], (ast::TextStroke{"#00FF00", 3.0, ast::StrokePosition::Outer}));
    ASSERT_TRUE(diff.motion.motion_in);
    EXPECT_EQ(diff.motion.motion_in->effect, ast::TextMotionEffect::Pop);
    EXPECT_EQ(diff.motion.motion_in->unit, ast::TextMotionUnit::Word);
    EXPECT_EQ(diff.motion.motion_in->duration, 0.25);
    EXPECT_FALSE(diff.shadow);

    cap::CaptionStyle recoloured = base;
    recoloured.outline_color = "#FF0000FF";
    EXPECT_EQ(style_diff(recoloured, base).stroke, (ast::TextStroke{"#FF0000", std::nullopt, std::nullopt}));
}

TEST(StyleDiff, ShadowDirection) {
    const cap::CaptionStyle base = cap::default_caption("Default");
    cap::CaptionStyle angled = base;
    angled.shadow = 2;
    angled.shadow_angle = 45;
    const auto shadow = style_diff(angled, base).shadow;
    ASSERT_TRUE(shadow && shadow->offset_x && shadow->offset_y);
    EXPECT_NEAR(*shadow->offset_x, 2.0, 1e-6);
    EXPECT_NEAR(*shadow->offset_y, -2.0, 1e-6);
    EXPECT_FALSE(shadow->blur || shadow->color);

    cap::CaptionStyle plain = base;
    plain.shadow = 3;
    EXPECT_EQ(style_diff(plain, base).shadow, (ast::TextShadow{std::nullopt, 3.0, std::nullopt, std::nullopt}));

    // Only the direction changed: still a shadow line, with the same length.
    cap::CaptionStyle turned = base;
    turned.shadow_angle = 90;
    const auto zero = style_diff(turned, base).shadow;
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->offset_x, 0.0);
}

TEST(DocumentToBlock, PrintsAsCaptionText) {
    cap::CaptionLayer layer = cap::CaptionLayer::create("L");
    layer.cues = {cap::CaptionCue::create(Time::from_rational(1, 1), Time::from_rational(2, 1), "Hello \"you\"")};
    cap::CaptionDocument d = document_with({layer});
    d.id = *utils::Uuid::parse("0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b");
    d.styles.front().primary_color = "#FF00FFFF";
    ast::TavikFile file;
    file.captions.push_back(with_sequence_fps(25.0, [&] { return document_to_block(d); }));
    EXPECT_EQ(taviklang::printer::print(file),
              "caption \"Subs\" {\n"
              "    id: \"0b7d6c2e-3f41-4a55-9e0a-1c2d3e4f5a6b\"\n"
              "    format: srt\n"
              "    font_color: \"#FFFF00\"\n"
              "    [25f@25 -> 50f@25] \"Hello \\\"you\\\"\"\n"
              "}\n");
}

}  // namespace
}  // namespace tavik::bridge
