#include <gtest/gtest.h>

#include "graphics/graphic_document.hpp"

namespace tavik::graphic_document {
namespace {

std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> colours(std::string_view text) {
    std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> out;
    for (const auto& p : color_properties(text, tags::start_tags(text))) {
        out.emplace_back(p.name, p.label, std::string(p.value.of(text)));
    }
    return out;
}

TEST(GraphicColours, RootStyleWinsAndLabelsFollowOnTheLine) {
    const std::string text =
        "<div data-composition-id style=\"--brand: #FF3366; /* Brand red */\">"
        "<style>:root { --brand: #000; --accent:rgb(0 0 0) ;/* Accent */\n --text: #fff;\n/* next line */ }"
        " .x:root{ /* lead */ --bg: hsl(1,2%,3%)} :root { --last: #abc }</style></div>";
    const auto found = colours(text);
    using Row = std::tuple<std::string, std::optional<std::string>, std::string>;
    EXPECT_EQ(found, (std::vector<Row>{
                         {"brand", "Brand red", "#FF3366"},
                         {"accent", "Accent", "rgb(0 0 0)"},
                         {"text", std::nullopt, "#fff"},
                         {"bg", std::nullopt, "hsl(1,2%,3%)"},
                         {"last", std::nullopt, "#abc"},
                     }));
    const auto props = color_properties(text, tags::start_tags(text));
    EXPECT_LT(props[0].value.start, text.find("<style>"));  // the root's own value
}

TEST(GraphicColours, SkippedDeclarations) {
    const std::string text =
        "<div data-composition-id></div><style>:root{--a: #fff /* c */; --b red; -c: #fff; --d: red;"
        " /* open --e: #fff; }</style><style>:root { --f: #000</style><style>:root --g: #000;</style>";
    const auto found = colours(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::get<0>(found[0]), "f");
}

TEST(GraphicColours, IsColor) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {" #ABC ", true},   {"#abcd", true},   {"#abcde", false},         {"#ggg", false},
        {"#aabbcc", true},  {"#aabbccdd", true}, {"RGB(1,2,3)", true},    {"rgb(1,2,3", false},
        {"oklch(0.7 0.1 200)", true}, {"red", false}, {"rgb(var(--x))", true}, {"rgb(1;2)", false},
        {"hwb(1 2 3)", false}, {"color(srgb 1 0 0)", true}, {"rgba(1,2,3,\"x\")", false}, {"", false},
        {"linear-gradient(red, blue)", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_color(text), expected) << text;
}

TEST(GraphicInlineText, KeepsMarkupWhereTheChangeAllows) {
    const std::string text = "<p id=t>Hello <b>World</b>!</p>";
    const auto tag = tags::start_tags(text).front();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello World?", "<p id=t>Hello <b>World</b>?</p>"},
        {"Hi World!", "<p id=t>Hi <b>World</b>!</p>"},
        {"Hello Earth!", "<p id=t>Hello <b>Earth</b>!</p>"},
        {"Goodbye!", "<p id=t>Goodbye!</p>"},
        {"Hello World! <&>", "<p id=t>Hello <b>World</b>! &lt;&amp;&gt;</p>"},
    };
    for (const auto& [new_text, expected] : cases) EXPECT_EQ(edit_inline_text(text, tag, new_text), expected) << new_text;
}

TEST(GraphicInlineText, RewrittenRunsUseTheScannerEscapes) {
    const std::string text = "<span>a&nbsp;b &quot;c&quot;</span>";
    EXPECT_EQ(edit_inline_text(text, tags::start_tags(text).front(), "a\xC2\xA0" "b \"d\""),
              "<span>a\xC2\xA0" "b \"d\"</span>");
    const std::string accents = "<p>caf\xC3\xA9 <i>x</i></p>";
    EXPECT_EQ(edit_inline_text(accents, tags::start_tags(accents).front(), "caf\xC3\xA8 x"),
              "<p>caf\xC3\xA8 <i>x</i></p>");
}

TEST(GraphicInlineText, RefusedElements) {
    for (std::string text : {"<div>a<span>b</span></div>", "<div>a<p>b</p></div>", "<div>a<img>b</div>",
                             "<section>a</section>", "<p>never closed", "<p>a < b</p>"}) {
        const auto tag = tags::start_tags(text).front();
        const bool editable = text.starts_with("<div>a<span>");
        EXPECT_EQ(edit_inline_text(text, tag, "z").has_value(), editable) << text;
    }
    const std::string empty = "<h2></h2>";
    EXPECT_EQ(edit_inline_text(empty, tags::start_tags(empty).front(), "T&C"), "<h2>T&amp;C</h2>");
}

}  // namespace
}  // namespace tavik::graphic_document
