#include "types/caption/style.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "types/caption/style_override.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

CaptionStyle fixed_default() {
    CaptionStyle s = default_caption("Default");
    s.id = *utils::Uuid::parse("6f1c2a3e-0b5d-4c7e-9a8f-123456789abc");
    return s;
}

constexpr const char* kDefaultText =
    R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"Default","font_family":"Arial",)"
    R"("font_size":48,"primary_color":"#FFFFFFFF","secondary_color":"#FFFFFFFF",)"
    R"("outline_color":"#FF000000","back_color":"#80000000","bold":false,"italic":false,)"
    R"("underline":false,"strikeout":false,"scale_x":100.0,"scale_y":100.0,"spacing":0.0,)"
    R"("angle":0.0,"border_style":"outline_drop_shadow","outline":2.0,"shadow":0.0,)"
    R"("alignment":"bottom_center","margin_l":10,"margin_r":10,"margin_v":10,"encoding":1})";

TEST(CaptionStyle, DefaultWritesTheTwentyFourKeysAndReadsBackEqual) {
    const CaptionStyle s = fixed_default();
    EXPECT_EQ(*json::to_text(s), kDefaultText);
    EXPECT_EQ(json::from_text<CaptionStyle>(kDefaultText), s);
    EXPECT_NE(default_caption("Default").id, default_caption("Default").id);
}

TEST(CaptionStyle, ExtrasAreWrittenOnlyWhenSet) {
    CaptionStyle s = fixed_default();
    s.box_radius = -0.0F;
    EXPECT_EQ(*json::to_text(s), kDefaultText);
    s.box_radius = 4;
    s.shadow_angle = 0;
    s.extra_outlines.push_back({.color = "#FF0000FF", .width = 3});
    s.motion = clip::TextMotion{};
    const std::string text = *json::to_text(s);
    EXPECT_TRUE(text.ends_with(
        R"("encoding":1,"extra_outlines":[{"color":"#FF0000FF","width":3.0,"position":"center"}],)"
        R"("box_radius":4.0,"shadow_angle":0.0,"motion":{}})"))
        << text;
    EXPECT_EQ(json::from_text<CaptionStyle>(text), s);
    const auto tree = json::to_value(s);
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::from_value<CaptionStyle>(*tree), s);
}

std::string with(std::string_view replace, std::string_view by) {
    std::string text = kDefaultText;
    text.replace(text.find(replace), replace.size(), by);
    return text;
}

std::string error_of(const std::string& text) {
    const auto r = json::from_text<CaptionStyle>(text);
    return r ? std::string("ok") : r.error().to_string();
}

TEST(CaptionStyle, ReadingRules) {
    // Unknown keys are skipped whatever they hold; look-alikes are not aliases.
    const auto unknown =
        json::from_text<CaptionStyle>(with(R"("encoding":1)", R"("encoding":1,"font_name":{"a":[1]},"Fontsize":null,"fontSize":9)"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, fixed_default());
    EXPECT_EQ(json::from_text<CaptionStyle>(with(R"("scale_x":100.0)", R"("scale_x":100)")),
              fixed_default());
    const auto nulls = json::from_text<CaptionStyle>(
        with(R"("encoding":1)", R"("encoding":1,"shadow_angle":null,"motion":null,"extra_outlines":[])"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*json::to_text(*nulls), kDefaultText);

    EXPECT_NE(error_of(with(R"(,"encoding":1)", "")).find("missing field `encoding`"), std::string::npos);
    EXPECT_NE(error_of(with(R"("id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"Default",)", ""))
                  .find("missing field `id`"),
              std::string::npos);
    for (const auto& [from, to] : {
             std::pair{R"("font_size":48)", R"("font_size":36.5)"},
             {R"("font_size":48)", R"("font_size":-2)"},
             {R"("margin_l":10)", R"("margin_l":10.0)"},
             {R"("bold":false)", R"("bold":1)"},
             {R"("scale_x":100.0)", R"("scale_x":null)"},
             {R"("scale_x":100.0)", R"("scale_x":1e39)"},
             {R"("alignment":"bottom_center")", R"("alignment":2)"},
             {R"("alignment":"bottom_center")", R"("alignment":"BottomCenter")"},
             {R"("border_style":"outline_drop_shadow")", R"("border_style":"3")"},
             {R"("encoding":1)", R"("encoding":1,"extra_outlines":null)"},
             {R"("encoding":1)", R"("encoding":1,"name":"x")"},
         }) {
        EXPECT_NE(error_of(with(from, to)), "ok") << to;
    }
    EXPECT_NE(error_of(with(R"("encoding":1)", R"("encoding":1,"name":"x")")).find("duplicate field `name`"),
              std::string::npos);
    // A value tree already kept the last of a repeated key.
    const auto tree = json::parse_value(with(R"("encoding":1)", R"("encoding":1,"name":"x")"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::from_value<CaptionStyle>(*tree)->name, "x");
}

TEST(CaptionStyle, ArrayFormOfTwentyFourToTwentyEight) {
    std::string values =
        R"("6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","Default","Arial",48,"#FFFFFFFF","#FFFFFFFF",)"
        R"("#FF000000","#80000000",false,false,false,false,100,100,0,0,"outline_drop_shadow",2,0,)"
        R"("bottom_center",10,10,10,1)";
    EXPECT_EQ(json::from_text<CaptionStyle>("[" + values + "]"), fixed_default());
    const auto full = json::from_text<CaptionStyle>("[" + values + R"(,[],1.5,null,null])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->box_radius, 1.5F);
    EXPECT_NE(error_of("[" + values.substr(0, values.rfind(',')) + "]").find("struct CaptionStyle with 28 elements"),
              std::string::npos);
    EXPECT_NE(error_of("[" + values + R"(,[],1.5,null,null,1])"), "ok");
    EXPECT_NE(error_of("true").find("struct CaptionStyle"), std::string::npos);
}

TEST(CaptionStyle, EqualityIsExact) {
    const CaptionStyle a = fixed_default();
    CaptionStyle b = a;
    b.id = utils::Uuid::v4();
    EXPECT_NE(a, b);
    b = a;
    b.primary_color = "#ffffffff";
    EXPECT_NE(a, b);
    b = a;
    b.outline = std::nextafter(a.outline, 3.0F);
    EXPECT_NE(a, b);
    b = a;
    b.spacing = -0.0F;
    EXPECT_EQ(a, b);
}

TEST(AssAlignment, JsonNamesAndAssNumbers) {
    for (int n = 1; n <= 9; ++n) {
        const auto a = alignment_from_ass_number(n);
        ASSERT_TRUE(a);
        EXPECT_EQ(ass_number(*a), n);
        const auto text = json::to_text(*a);
        EXPECT_EQ(json::from_text<AssAlignment>(*text), *a);
    }
    EXPECT_EQ(*json::to_text(AssAlignment::TopRight), R"("top_right")");
    EXPECT_EQ(alignment_from_ass_number(0), std::nullopt);
    EXPECT_EQ(alignment_from_ass_number(10), std::nullopt);
    EXPECT_EQ(json::from_text<AssAlignment>(R"({"middle_center":null})"), AssAlignment::MiddleCenter);
    for (const char* bad : {R"({"middle_center":1})", R"("BOTTOM_CENTER")", R"("BottomCenter")", "2"}) {
        EXPECT_FALSE(json::from_text<AssAlignment>(bad)) << bad;
    }
}

TEST(BorderStyle, JsonNamesAndAssField) {
    EXPECT_EQ(json::from_text<BorderStyle>(R"("opaque_box")"), BorderStyle::OpaqueBox);
    EXPECT_FALSE(json::from_text<BorderStyle>("3"));
    EXPECT_FALSE(json::from_text<BorderStyle>(R"("3")"));
    EXPECT_EQ(border_style_from_ass_field(" 3 "), BorderStyle::OpaqueBox);
    for (const char* other : {"1", "2", "4", "03", "3.0", ""}) {
        EXPECT_EQ(border_style_from_ass_field(other), BorderStyle::OutlineDropShadow) << other;
    }
    EXPECT_EQ(ass_number(BorderStyle::OpaqueBox), 3);
    EXPECT_EQ(ass_number(BorderStyle::OutlineDropShadow), 1);
}

TEST(CueStyleOverride, ReadsObjectsAndArraysWritesPresentFieldsOnly) {
    EXPECT_EQ(*json::to_text(*json::from_text<CueStyleOverride>("{}")), "{}");
    const auto o = json::from_text<CueStyleOverride>(
        R"({"bold":null,"italic":false,"strikeout":true,"font_size":40})");
    ASSERT_TRUE(o);
    EXPECT_EQ(*json::to_text(*o), R"({"font_size":40,"italic":false})");
    EXPECT_EQ(json::from_text<CueStyleOverride>(R"(["Arial",36])"),
              (CueStyleOverride{.font_family = "Arial", .font_size = 36}));
    EXPECT_EQ(json::from_text<CueStyleOverride>(R"({"font_size":0})")->font_size, 0U);
    for (const char* bad : {R"({"font_size":40.5})", R"({"font_size":-1})", R"({"font_size":"40"})",
                            R"({"bold":true,"bold":false})", "[null,null,null,null,null,null,null,null,null]"}) {
        EXPECT_FALSE(json::from_text<CueStyleOverride>(bad)) << bad;
    }
}

TEST(CueStyleOverride, PresentFieldsReplaceTheStyle) {
    CaptionStyle s = fixed_default();
    s.bold = true;
    apply_override(s, {.font_size = 60, .primary_color = "#FF00FF00", .bold = false});
    EXPECT_EQ(s.font_size, 60U);
    EXPECT_EQ(s.primary_color, "#FF00FF00");
    EXPECT_FALSE(s.bold);
    EXPECT_EQ(s.font_family, "Arial");
}

}  // namespace
}  // namespace tavik::types::caption
