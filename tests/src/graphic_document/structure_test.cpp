#include <gtest/gtest.h>

#include "graphics/graphic_document.hpp"

namespace tavik::graphic_document {
namespace {

std::string graphic(std::string_view body, std::string_view root_extra = "") {
    return R"(<!doctype html><html><body><div data-composition-id="c" data-width="640" data-height="360" data-duration="4")" +
           std::string(root_extra) + ">" + std::string(body) + "</div></body></html>";
}

TEST(GraphicStructure, WritesTheRecordWithNulls) {
    const std::string text = graphic(
        R"(<h1 data-start="0.5" data-duration="1.25" data-beat="intro" data-label="Intro &amp; more">)"
        R"(<span data-var="title" data-label="Title">Hello &lt;world&gt;</span></h1>)"
        R"(<p data-start="abc" data-duration="inf" data-authored-start="2" data-anchor>x</p>)"
        R"(<p id="third" data-start=" 3 " data-anchor="clip:1"></p>)"
        R"(<b data-var="count" data-var-type="number" data-source="Sales 1,234">1234</b>)"
        R"(<b data-var="blank" data-var-type="number" data-source="   ">0</b>)"
        R"(<b data-var="plain" data-source="ignored"></b>)"
        R"(<b data-var="mixed">a<i>b</i></b><b data-var="open">)"
        R"(<i data-track="dot" data-label="Dot"></i><i data-track></i>)",
        R"( style="--brand: #FF3366; /* Brand red */ --size: 12px")");
    auto s = structure(text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(to_json(*s),
              R"({"width":640,"height":360,"duration_secs":4.0,"beats":[)"
              R"({"id":"intro","label":"Intro & more","start_secs":0.5,"duration_secs":1.25,"authored_start_secs":null,"anchor":null},)"
              R"({"id":"#2","label":"#2","start_secs":0.0,"duration_secs":null,"authored_start_secs":2.0,"anchor":""},)"
              R"({"id":"third","label":"third","start_secs":3.0,"duration_secs":null,"authored_start_secs":null,"anchor":"clip:1"}],)"
              R"("variables":[{"name":"title","label":"Title","kind":"text","value":"Hello <world>","source":null},)"
              R"({"name":"count","label":"count","kind":"number","value":"1234","source":"Sales 1,234"},)"
              R"({"name":"blank","label":"blank","kind":"number","value":"0","source":null},)"
              R"({"name":"plain","label":"plain","kind":"text","value":"","source":null},)"
              R"({"name":"brand","label":"Brand red","kind":"color","value":"#FF3366","source":null}],)"
              R"("tracks":[{"name":"dot","label":"Dot"},{"name":"","label":""}]})");
}

TEST(GraphicStructure, EmptyAndRefused) {
    auto s = structure(graphic("<p>plain</p>"));
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->beats.empty());
    EXPECT_TRUE(s->variables.empty());
    EXPECT_TRUE(s->tracks.empty());
    EXPECT_EQ(structure("<div>no root</div>").error(), "not a graphic document");
}

TEST(GraphicStructure, FindBeat) {
    const std::string text = graphic(R"(<i data-start="0"></i><i data-start="1"></i>)"
                                     R"(<i data-start="2" data-beat="outro" data-label="Ending"></i>)");
    const auto all = tags::start_tags(text);
    auto beat = [&](std::string_view ref) { return find_beat(text, all, ref); };
    EXPECT_EQ(all[*beat("#2")].attr(text, "data-start"), "1");
    EXPECT_EQ(all[*beat("Ending")].attr(text, "data-start"), "2");
    EXPECT_EQ(beat("2").error(), R"(the graphic has no beat "2"; its beats are "#1", "#2", "outro", "Ending")");
    EXPECT_EQ(find_beat(graphic(""), tags::start_tags(graphic("")), "x").error(),
              R"(the graphic has no beat "x"; it has no beat to aim at)");
}

TEST(GraphicStructure, Listed) {
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("n" + std::to_string(i));
    const std::string many = listed("beat", thirty);
    EXPECT_TRUE(many.starts_with(R"(its beats are "n0", "n1", )")) << many;
    EXPECT_TRUE(many.ends_with(R"("n23" and 6 more)")) << many;
    EXPECT_EQ(listed("beat", {"a", "a", "b"}), R"(its beats are "a", "b")");
    EXPECT_EQ(listed("element", {}), "it has no element to aim at");
    EXPECT_EQ(quote_text("a\"b\\c\td\n\r\x01\x7f" "\xC2\xA0" "\xC3\xA9" + std::string(1, '\0')),
              R"("a\"b\\c\td\n\r\u{1}\u{7f}\u{a0}é\0")");
}

TEST(GraphicStructure, FiguresAndSeconds) {
    EXPECT_EQ(figures("1,234.5 and 42"), (std::vector<std::string>{"1234.5", "42"}));
    EXPECT_EQ(figures("-5"), (std::vector<std::string>{"5"}));
    EXPECT_EQ(figures("1,a 2. 3.x ,4 .5"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(figures("no digits"), std::vector<std::string>{});
    EXPECT_EQ(seconds(1.5), "1.5");
    EXPECT_EQ(seconds(2), "2");
    EXPECT_EQ(seconds(0.1 + 0.2), "0.3");
    EXPECT_EQ(seconds(0.0000000001), "0");
    EXPECT_EQ(seconds(12.000000001), "12.000000001");
}

}  // namespace
}  // namespace tavik::graphic_document
