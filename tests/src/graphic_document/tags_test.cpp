#include "graphics/graphic_document_tags.hpp"

#include <gtest/gtest.h>

namespace tavik::graphic_document::tags {
namespace {

std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& tag : start_tags(text)) out.push_back(tag.name);
    return out;
}

struct ScanCase {
    const char* what;
    const char* text;
    std::vector<std::string> names;
};

TEST(GraphicTags, StartTagNamesAcrossMarkup) {
    const std::vector<ScanCase> cases = {
        {"doctype, end tags, processing instruction", "<!DOCTYPE html><?xml x?><p>hi</p>", {"p"}},
        {"tag in a comment", "<!-- <div> --><span></span>", {"span"}},
        {"unclosed comment hides the rest", "<a><!-- <b> <i>", {"a"}},
        {"upper case", "<DIV CLASS=x><Br/>", {"div", "br"}},
        {"lone lt and digit after lt", "a < b <3 <em>", {"em"}},
        {"script content is raw", "<script>if (a<b) x='<div>';</script><i>", {"script", "i"}},
        {"closing name only begins the same", "<script>x</scripty><b>", {"script", "b"}},
        {"unclosed style ends the scan", "<style>p{} <b>", {"style"}},
        {"self-closing script still opens raw text", "<script src=x /><b></b></script><u>", {"script", "u"}},
        {"title and textarea are raw", "<title><b></title><textarea><i></TEXTAREA><s>", {"title", "textarea", "s"}},
        {"quoted gt does not end a tag", "<a title='x>y'><b>", {"a", "b"}},
        {"unclosed quote ends the scan", "<i><a title='x><b>", {"i"}},
        {"tag cut off by the end", "<i><a href", {"i"}},
        {"name cut off by the end", "<i><abc", {"i"}},
        {"slash at the very end", "<i><a /", {"i"}},
        {"equals at the end", "<i><a x= ", {"i"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(c.text), c.names) << c.what;
}

TEST(GraphicTags, PositionsAndAttributes) {
    const std::string text = "x<BR />y<a  HREF='a/b.html' data-x=1/2 checked title=\"q&amp;r\"  >";
    const auto tags = start_tags(text);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "br");
    EXPECT_TRUE(tags[0].attrs.empty());
    EXPECT_EQ(tags[0].start, 1u);
    EXPECT_EQ(tags[0].end, 7u);
    EXPECT_EQ(tags[0].insert_at, 4u);

    const Tag& a = tags[1];
    EXPECT_EQ(a.start, 8u);
    EXPECT_EQ(a.end, text.size());
    ASSERT_EQ(a.attrs.size(), 4u);
    EXPECT_EQ(a.attrs[0].name, "href");
    EXPECT_EQ(a.attrs[0].span.of(text), "  HREF='a/b.html'");
    EXPECT_EQ(a.attrs[0].value_range->of(text), "a/b.html");
    EXPECT_EQ(a.attrs[1].value, "1/2");  // a slash belongs to an unquoted value
    EXPECT_EQ(a.attrs[2].name, "checked");
    EXPECT_FALSE(a.attrs[2].value.has_value());
    EXPECT_FALSE(a.attrs[2].value_range.has_value());
    EXPECT_EQ(a.attrs[2].span.of(text), " checked");
    EXPECT_EQ(a.attrs[3].value, "q&r");
    EXPECT_EQ(a.attr(text, "title"), "q&amp;r");
    EXPECT_EQ(a.insert_at, text.size() - 3);  // the whitespace before ">"

    EXPECT_EQ(a.attr(text, "checked"), "");
    EXPECT_EQ(a.attr_value("checked"), std::nullopt);
    EXPECT_EQ(a.attr(text, "nothing"), std::nullopt);
    EXPECT_EQ(a.attr_index("HREF"), std::nullopt);  // callers pass lower case
}

TEST(GraphicTags, OddAttributeNames) {
    const std::string text = R"(<p ="v" a = "1" <x "q" b=c/>)";
    const auto tags = start_tags(text);
    ASSERT_EQ(tags.size(), 1u);
    const auto& attrs = tags[0].attrs;
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[0].name, "");
    EXPECT_EQ(attrs[0].value, "v");
    EXPECT_EQ(attrs[1].name, "a");
    EXPECT_EQ(attrs[1].value, "1");
    EXPECT_EQ(attrs[2].name, "<x");
    EXPECT_EQ(attrs[3].name, "\"q\"");
    EXPECT_EQ(attrs[4].value, "c/");  // "/>" is not seen inside an unquoted value
    EXPECT_EQ(tags[0].end, text.size());
}

TEST(GraphicTags, EmptyValuesReadAsAbsent) {
    const std::string text = R"(<a x="" y>)";
    const auto tag = start_tags(text).at(0);
    EXPECT_EQ(tag.attr(text, "x"), "");
    EXPECT_EQ(tag.attr_value("x"), std::nullopt);
    EXPECT_EQ(tag.attr_value("y"), std::nullopt);
}

TEST(GraphicTags, DecodeEntities) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"&lt;&gt;&amp;&quot;&apos;&#39;", "<>&\"''"},
        {"a&nbsp;b", "a\xC2\xA0" "b"},
        {"&copy; &LT;", "&copy; &LT;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#X41;&#65;&#+66;&#x+43;", "AABC"},
        {"&#55296;", "&#55296;"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#;&#x;&#1a;", "&#;&#x;&#1a;"},
        {"a & b", "a & b"},
        {"&#00000065;", "A"},                // ";" 10 bytes after "&"
        {"&#000000065;", "&#000000065;"},    // 11 bytes away
        {"&&amp;", "&&"},
        {"&amp;lt;", "&lt;"},
        {"&", "&"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(GraphicTags, EscapeText) {
    EXPECT_EQ(escape_text(R"(a&b<c>d"e')"), R"(a&amp;b&lt;c&gt;d"e')");
}

TEST(GraphicTags, TextContentAndRawBody) {
    const std::string text = "<p>hi &amp; bye</P><div>a<b>x</b></div><span>open";
    const auto tags = start_tags(text);
    EXPECT_EQ(text_content(text, tags[0])->of(text), "hi &amp; bye");
    EXPECT_EQ(text_content(text, tags[1]), std::nullopt);  // markup inside
    EXPECT_EQ(text_content(text, tags[3]), std::nullopt);  // no closing tag
    EXPECT_EQ(raw_text_body(text, tags[1])->of(text), "a<b>x</b>");
    EXPECT_EQ(raw_text_body(text, tags[3]), std::nullopt);
}

TEST(GraphicTags, SetAttrs) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<AttrChange> changes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"single-quoted rewritten double-quoted", "<a   href='x' >", {{"href", "y"}}, "<a href=\"y\" >"},
        {"quote in value", "<a href=x>", {{"href", "say \"hi\" & <b>"}},
         "<a href=\"say &quot;hi&quot; &amp; &lt;b&gt;\">"},
        {"remove takes the whitespace", "<a href='x' >", {{"href", std::nullopt}}, "<a >"},
        {"new on self-closing", "<img src=a />", {{"alt", "b"}}, "<img src=a alt=\"b\" />"},
        {"new ones in order after existing", "<i x=1>", {{"z", "1"}, {"x", "2"}, {"y", "3"}},
         "<i x=\"2\" z=\"1\" y=\"3\">"},
        {"removing an absent one does nothing", "<i>", {{"x", std::nullopt}}, "<i>"},
        {"bare attribute gets a value", "<i hidden>", {{"hidden", "no"}}, "<i hidden=\"no\">"},
        {"only the first duplicate", "<i x=1 x=2>", {{"x", "3"}}, "<i x=\"3\" x=2>"},
        {"rest of the text unchanged", "a <b  c=1 >z</b>", {{"c", std::nullopt}, {"d", "e"}},
         "a <b d=\"e\" >z</b>"},
    };
    for (const auto& c : cases) {
        const auto tags = start_tags(c.text);
        ASSERT_FALSE(tags.empty()) << c.what;
        EXPECT_EQ(set_attrs(c.text, tags.front(), c.changes), c.expected) << c.what;
    }
}

TEST(GraphicTags, Splice) {
    EXPECT_EQ(splice("abcdef", {1, 3}, "XYZ"), "aXYZdef");
    EXPECT_EQ(splice("abc", {3, 3}, "!"), "abc!");
}

}  // namespace
}  // namespace tavik::graphic_document::tags
