// The caption clip beyond the reference table: its two value types, its
// single-precision fields, the record written alone (as an edit command's
// undo carries it), and the debug text.

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(CaptionClip, WrapStyleSpellingsAndDebugNames) {
    const std::pair<CaptionWrapStyle, const char*> rows[] = {
        {CaptionWrapStyle::Smart, "smart"},
        {CaptionWrapStyle::EndOfLine, "end_of_line"},
        {CaptionWrapStyle::NoWrap, "no_wrap"},
        {CaptionWrapStyle::SmartWide, "smart_wide"},
    };
    const char* debug[] = {"Smart", "EndOfLine", "NoWrap", "SmartWide"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rows[i].first), i) << "the ASS WrapStyle number";
        EXPECT_EQ(json::to_text(rows[i].first).value(), std::string("\"") + rows[i].second + "\"");
        EXPECT_EQ(debug_name(rows[i].first), debug[i]);
    }
    EXPECT_EQ(json::from_text<CaptionWrapStyle>(R"("EndOfLine")").error().message(),
              "unknown variant `EndOfLine`, expected one of `smart`, `end_of_line`, `no_wrap`, "
              "`smart_wide`");
    EXPECT_EQ(CaptionClip{}.wrap_style, CaptionWrapStyle::EndOfLine);
}

TEST(CaptionClip, SinglePrecisionFieldsInTheirShortestForm) {
    Gen g(5);
    CaptionClip c = make_caption(g);
    c.vertical_anchor = 0.1f;
    c.typography_transform = {120.5f, 3.4028235e38f, -1.25f, 0.3f};
    const std::string text = json::to_text(ClipItem(c)).value();
    EXPECT_NE(text.find(R"("typography_transform":{"scale_x":120.5,"scale_y":3.4028235e+38,"spacing":-1.25,"angle":0.3})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("vertical_anchor":0.1,)"), std::string::npos) << text;
    const auto back = json::from_value<ClipItem>(json::to_value(ClipItem(c)).value());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->get_if<CaptionClip>()->vertical_anchor, 0.1f);
    EXPECT_EQ(back->get_if<CaptionClip>()->typography_transform, c.typography_transform);
}

TEST(CaptionClip, WrittenAloneWithoutATag) {
    Gen g(6);
    for (int i = 0; i < 100; ++i) {
        const CaptionClip c = make_caption(g);
        const std::string alone = json::to_text(c).value();
        const std::string as_item = json::to_text(ClipItem(c)).value();
        EXPECT_EQ(R"({"type":"caption",)" + alone.substr(1), as_item);
        expect_round_trip(c);
        if (HasFailure()) return;
    }
}

TEST(CaptionClip, DebugText) {
    EXPECT_EQ(to_debug_string(CaptionTypographyTransform{}),
              "CaptionTypographyTransform { scale_x: 100.0, scale_y: 100.0, spacing: 0.0, angle: 0.0 }");
    Gen g(7);
    CaptionClip c = make_caption(g);
    c.wrap_style = CaptionWrapStyle::NoWrap;
    c.style_id.reset();
    const std::string text = to_debug_string(c);
    EXPECT_TRUE(text.starts_with("CaptionClip { id: ")) << text;
    EXPECT_NE(text.find(", style_id: None, font_family: "), std::string::npos) << text;
    EXPECT_NE(text.find(", wrap_style: NoWrap, wrap_width_percent: "), std::string::npos) << text;
    EXPECT_NE(text.find(", box_height: "), std::string::npos) << text;
}

}  // namespace
}  // namespace tavik::types::clip::testing
