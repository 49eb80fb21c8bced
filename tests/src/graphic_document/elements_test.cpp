#include "graphics/graphic_document_elements.hpp"

#include <gtest/gtest.h>

#include "graphics/graphic_document.hpp"

namespace tavik::graphic_document::elements {
namespace {

constexpr std::string_view kRoot = R"(data-composition-id="c" data-width="100" data-height="50" data-duration="3")";

std::string graphic(std::string_view body) {
    return "<html><body><div " + std::string(kRoot) + ">" + std::string(body) + "</div></body></html>";
}

TEST(GraphicElements, AssignsAddressesByTagNumber) {
    const std::string text = graphic("<h1>T</h1><p>x</p>");
    auto once = ensure_editable_ids(text);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(*once, "<html><body><div " + std::string(kRoot) +
                         " data-el=\"tavik-el-3\"><h1 data-el=\"tavik-el-4\">T</h1><p data-el=\"tavik-el-5\">x</p>"
                         "</div></body></html>");
    EXPECT_EQ(ensure_editable_ids(*once), *once);
}

TEST(GraphicElements, DuplicatesAndTakenNumbers) {
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    // Tags: html 1, body 2, root 3, then the body's tags from 4.
    const std::vector<Case> cases = {
        {"a copy is renumbered, never the first", R"(<i data-el="k"></i><b data-el="k"></b>)",
         R"(<i data-el="k"></i><b data-el="tavik-el-5"></b>)"},
        {"next free number", R"(<i></i><b data-el="tavik-el-4"></b>)",
         R"(<i data-el="tavik-el-5"></i><b data-el="tavik-el-4"></b>)"},
        {"bare and empty addresses rewritten in place", R"(<i data-el x=1></i><b data-el='' ></b>)",
         R"(<i data-el="tavik-el-4" x=1></i><b data-el="tavik-el-5" ></b>)"},
        {"void, svg and template elements count", R"(<br><svg><path/></svg><template></template>)",
         R"(<br data-el="tavik-el-4"><svg data-el="tavik-el-5"><path data-el="tavik-el-6"/></svg>)"
         R"(<template data-el="tavik-el-7"></template>)"},
        {"comments and script content get none", R"(<!-- <i> --><script>"<b>"</script><u></u>)",
         R"(<!-- <i> --><script>"<b>"</script><u data-el="tavik-el-5"></u>)"},
        {"a structural tag's address is kept and blocks a copy",
         R"(<script data-el="s"></script><i data-el="s"></i>)",
         R"(<script data-el="s"></script><i data-el="tavik-el-5"></i>)"},
    };
    for (const auto& c : cases) {
        auto out = ensure_editable_ids(graphic(c.body));
        ASSERT_TRUE(out.has_value()) << c.what;
        const std::string root_prefix = "<div " + std::string(kRoot) + " data-el=\"tavik-el-3\">";
        EXPECT_EQ(*out, "<html><body>" + root_prefix + c.expected + "</div></body></html>") << c.what;
    }
}

TEST(GraphicElements, RefusesNonGraphics) {
    EXPECT_EQ(ensure_editable_ids("<div data-composition-id data-width=1></div>").error(), "not a graphic document");
}

TEST(GraphicElements, TrackedPaths) {
    const std::string text = graphic(
        R"(<i data-track="a" data-track-clip="c&amp;1" data-track-points="0,1"></i>)"
        R"(<i data-track="b" data-track-clip="c" data-track-points></i>)"
        R"(<i data-track="b" data-track-clip="c" data-track-points=""></i>)");
    EXPECT_EQ(tracked_paths(text), (std::vector<TrackedPath>{{"a", "c&1", "0,1"}}));
}

TEST(GraphicElements, UserEditedMark) {
    const std::string text = graphic("");
    EXPECT_FALSE(is_user_edited(text));
    const std::string marked = mark_user_edited(text);
    EXPECT_NE(marked.find(std::string(kRoot) + " data-user-edited=\"true\">"), std::string::npos);
    EXPECT_TRUE(is_user_edited(marked));
    EXPECT_EQ(mark_user_edited(marked), marked);
    EXPECT_TRUE(is_user_edited(R"(<div data-composition-id data-user-edited>)"));
    EXPECT_EQ(mark_user_edited("<div>x</div>"), "<div>x</div>");
    EXPECT_FALSE(is_user_edited("<div data-user-edited>"));
}

TEST(GraphicElements, FindElement) {
    const std::string text = graphic(
        R"(<p data-el="a">1</p><p id="a">2</p><h1 id="title">3</h1><span data-var="n">4</span>)"
        R"(<i data-start="1">b1</i><i data-start="2" data-beat="outro">b2</i>)");
    const auto all = tags::start_tags(text);
    auto at = [&](std::string_view address) -> std::string {
        auto i = find_element(text, all, address);
        if (!i) return i.error();
        return std::string(tags::text_content(text, all[*i]) ? tags::text_content(text, all[*i])->of(text)
                                                             : all[*i].name);
    };
    EXPECT_EQ(at("a"), "1");
    EXPECT_EQ(at("#title"), "3");
    EXPECT_EQ(at("title"), "3");
    EXPECT_EQ(at("n"), "4");
    EXPECT_EQ(at("outro"), "b2");
    EXPECT_EQ(at("#1"), "the graphic has no element \"1\"; its elements are \"a\", \"title\", \"n\", \"#1\", \"outro\"");
    EXPECT_EQ(at("##1"), "b1");  // one "#" removed, then the beat "#1"
    EXPECT_EQ(is_number_variable_element(text, "missing").error(),
              "the graphic has no element \"missing\"; its elements are \"a\", \"title\", \"n\", \"#1\", \"outro\"");
}

TEST(GraphicElements, NumberVariableAndReaders) {
    const std::string text =
        graphic(R"(<span data-var="a" data-var-type="number" data-x=" 2.5 " data-y="inf" data-z="2s" data-w)"
                R"( data-v="+1e3" data-u="NaN" data-t="-.5">1</span><span data-var="b" data-var-type="Number">2</span>)"
                R"(<span data-var="c" data-label></span><span data-var="d" data-label="L&amp;M"></span>)");
    EXPECT_EQ(is_number_variable_element(text, "a"), true);
    EXPECT_EQ(is_number_variable_element(text, "b"), false);
    EXPECT_EQ(is_number_variable_element(text, "c"), false);
    const auto all = tags::start_tags(text);
    const auto& a = all[*find_element(text, all, "a")];
    EXPECT_EQ(number_attr(text, a, "data-x"), 2.5);
    EXPECT_EQ(number_attr(text, a, "data-v"), 1000.0);
    EXPECT_EQ(number_attr(text, a, "data-t"), -0.5);
    for (const char* name : {"data-y", "data-z", "data-w", "data-u", "data-missing"}) {
        EXPECT_EQ(number_attr(text, a, name), std::nullopt) << name;
    }
    EXPECT_EQ(label(text, all[*find_element(text, all, "c")], "fb"), "");
    EXPECT_EQ(label(text, all[*find_element(text, all, "d")], "fb"), "L&M");
    EXPECT_EQ(label(text, a, "fb"), "fb");
}

}  // namespace
}  // namespace tavik::graphic_document::elements
