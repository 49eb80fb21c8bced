#include "graphics/graphic_document_live.hpp"

#include <gtest/gtest.h>

namespace tavik::graphic_document::live {
namespace {

constexpr std::string_view kBase =
    R"(<div data-composition-id data-el="r"><h1 data-el="title" style="color: red">Hello</h1>)"
    R"(<p data-el="p">Hi <b data-el="b">there</b></p><span data-el="v" data-var="n">1</span>)"
    R"(<i data-el="t" data-track="dot" style="left: 0">x</i><u style="a: b">y</u></div>)";

std::string replaced(std::string_view from, std::string_view to) {
    std::string text(kBase);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(GraphicLiveEdit, StyleAndTextEdits) {
    auto style = live_edit(kBase, replaced(R"(style="color: red")", R"(style="color: #00f")"));
    ASSERT_TRUE(style.has_value());
    ASSERT_EQ(style->elements.size(), 1u);
    EXPECT_EQ(style->elements[0], (LiveElementEdit{"title", "color: #00f", std::nullopt}));

    auto text = live_edit(kBase, replaced(">Hello<", ">Hi &amp; bye<"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->elements[0], (LiveElementEdit{"title", std::nullopt, "Hi & bye"}));

    auto both = live_edit(kBase, replaced(R"(style="color: red">Hello)", R"(style="COLOR: blue">Yo)"));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->elements[0], (LiveElementEdit{"title", "COLOR: blue", "Yo"}));

    LiveEdit edit{{{"title", std::nullopt, "Hi"}}};
    EXPECT_EQ(edit.page_script(), R"(window.__tavik && window.__tavik.edit({"elements":[{"element":"title","text":"Hi"}]}))");
}

TEST(GraphicLiveEdit, ChangesThatNeedAReload) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"same text", std::string(kBase)},
        {"text around an inline child", replaced("Hi <b", "Ho <b")},
        {"variable text", replaced(">1<", ">2<")},
        {"attribute added", replaced(R"(<h1 data-el="title")", R"(<h1 data-el="title" class="x")")},
        {"attribute value changed", replaced(R"(data-var="n")", R"(data-var="m")")},
        {"style with url", replaced("color: red", "background: URL(x.png)")},
        {"style starts animating", replaced("color: red", "Transition: all 1s")},
        {"tracked element", replaced("left: 0", "left: 5px")},
        {"element without an address", replaced("a: b", "a: c")},
        {"tag renamed", replaced("<u style", "<s style")},
        {"text outside elements", replaced("</div>", " </div>")},
        {"tag count", replaced("<u", "<br><u")},
    };
    for (const auto& [what, changed] : cases) EXPECT_EQ(live_edit(kBase, changed).has_value(), false) << what;

    const std::string animated = replaced("color: red", "animation: x 1s");
    EXPECT_FALSE(live_edit(animated, replaced("color: red", "animation: y 1s")).has_value());

    const std::string twice = R"(<p data-el="a">1</p><p data-el="a">2</p>)";
    EXPECT_FALSE(live_edit(twice, R"(<p data-el="a">1</p><p data-el="a">3</p>)").has_value());
}

}  // namespace
}  // namespace tavik::graphic_document::live
