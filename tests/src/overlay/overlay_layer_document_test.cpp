// The overlay document generator: item timing, the checks with their exact
// messages, and the pieces of markup that placement and reading rely on.
// Whole documents are compared in overlay_layer_golden_test.cpp.

#include "overlay/overlay_layer_document.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "html_composition/engine.hpp"
#include "src/overlay/overlay_layer_test_support.hpp"

namespace tavik::overlay_layer_document {
namespace {

using overlay_layer::OverlayAlign;
using overlay_layer::OverlayAnchor;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayKind;
using overlay_layer::OverlayLayout;
using overlay_layer::OverlayRole;
using overlay_layer::OverlayStyle;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;

OverlayTextSpec thread_of(std::vector<OverlayItem> items, std::uint32_t fps = 30) {
    OverlayTextSpec spec;
    spec.kind = OverlayKind::MessageThread;
    spec.fps = fps;
    spec.items = std::move(items);
    return spec;
}

std::string rejection(const Result<std::string>& r) {
    if (r) return "made";
    const auto* rejected = r.error().as<error_kind::AgentToolRejected>();
    return rejected ? rejected->reason : "other error: " + r.error().to_string();
}

std::string between(const std::string& text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return "<missing " + std::string(from) + ">";
    const std::size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end + to.size() - start);
}

TEST(OverlayDocument, ItemsAreTimedInFrames) {
    const auto r = OverlayRole::Received;
    struct Case {
        const char* name;
        std::vector<OverlayItem> items;
        double duration;
        std::vector<Beat> expected;
    };
    const Case cases[] = {
        {"spaced 1.4 s apart from half a second",
         {item("a", r, "1"), item("b", r, "2"), item("c", r, "3")},
         10,
         {{false, 0, 15}, {false, 0, 57}, {false, 0, 99}}},
        {"typing takes the second before its message",
         {item("a", r, "1"), item("b", r, "2", {}, {}, true), item("c", r, "3")},
         10,
         {{false, 0, 15}, {true, 57, 87}, {false, 0, 129}}},
        {"a first item with typing", {item("a", r, "1", {}, {}, true)}, 10, {{true, 15, 45}}},
        {"a given time, then spacing from it",
         {item("a", r, "1", {}, "00:00:01:00"), item("b", r, "2")},
         10,
         {{false, 0, 30}, {false, 0, 72}}},
        // A given time may come before its predecessor; typing never starts
        // before the previous message was shown, and then is not shown.
        {"typing never starts before the previous message",
         {item("a", r, "1", {}, "00:00:03:00"), item("b", r, "2", {}, "00:00:02:15", true)},
         10,
         {{false, 0, 90}, {false, 90, 75}}},
        {"typing at the very start", {item("a", r, "1", {}, "00:00:00:10", true)}, 10, {{true, 0, 10}}},
        {"the last frame of a clip of exactly 5 s",
         {item("m3", r, "x", {}, "00:00:05:00")},
         5,
         {{false, 0, 150}}},
    };
    for (const Case& c : cases) {
        auto got = beats(thread_of(c.items), c.duration);
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
    // 25 fps: gap 35, lead 13 (12.5 rounds up).
    auto at25 = beats(thread_of({item("a", r, "1"), item("b", r, "2")}, 25), 10);
    ASSERT_TRUE(at25);
    EXPECT_EQ(*at25, (std::vector<Beat>{{false, 0, 13}, {false, 0, 48}}));
}

TEST(OverlayDocument, ChecksFailWithTheirMessagesInOrder) {
    const auto r = OverlayRole::Received;
    const OverlayCanvas canvas{5, 1920, 1080};
    struct Case {
        std::function<void(OverlayTextSpec&)> change;
        OverlayCanvas canvas;
        const char* message;
    };
    const Case cases[] = {
        {[](OverlayTextSpec& s) { s.version = 2; s.fps = 0; }, canvas, "overlay spec version 2 is not supported (1)"},
        {[](OverlayTextSpec& s) { s.fps = 0; s.items.clear(); }, canvas, "fps must be a positive whole number"},
        {[](OverlayTextSpec& s) { s.items.clear(); }, {0, 0, 0}, "an overlay needs at least one item"},
        {[&](OverlayTextSpec& s) { s.items.push_back(item("b", r, " \t\n")); }, canvas, "every item needs its text"},
        {[](OverlayTextSpec&) {}, {0, 1920, 1080}, "the target clip has no size or length"},
        {[](OverlayTextSpec&) {}, {5, 0, 1080}, "the target clip has no size or length"},
        {[](OverlayTextSpec& s) { s.anchor = OverlayAnchor{0.6, 0, 0.5, 0.5}; }, canvas,
         "anchor must be a box inside the frame (x, y, w, h in 0..1)"},
        {[](OverlayTextSpec& s) { s.anchor = OverlayAnchor{0.1, 0.1, 0, 0.5}; }, canvas,
         "anchor must be a box inside the frame (x, y, w, h in 0..1)"},
        {[](OverlayTextSpec& s) { s.anchor = OverlayAnchor{0.5, 0.5, 0.5, 0.5}; }, canvas, "made"},
        {[](OverlayTextSpec& s) { s.anchor = OverlayAnchor{0.7, 0.2, 0.3000000005, 0.8}; }, canvas, "made"},
        {[](OverlayTextSpec& s) { s.style = OverlayStyle{.sent_fg = "abc"}; }, canvas,
         R"(style.sent_fg "abc" is not a hex color (#RGB, #RRGGBB or #RRGGBBAA))"},
        {[](OverlayTextSpec& s) { s.layout = OverlayLayout{.spacing = 3.0}; }, canvas,
         "layout.spacing must be within 0.5..2"},
        {[](OverlayTextSpec& s) { s.items[0].appear_tc = "1s \"x\""; }, canvas,
         R"(item a: appear_tc "1s \"x\"" is not HH:MM:SS:FF at 30 fps)"},
        {[](OverlayTextSpec& s) { s.items[0].appear_tc = "00:00:01:30"; }, canvas,
         R"(item a: appear_tc "00:00:01:30" is not HH:MM:SS:FF at 30 fps)"},
        {[](OverlayTextSpec& s) { s.items[0] = item("m3", r, "x", {}, "00:00:05:00"); }, {4.98, 1920, 1080},
         "item m3 appears at 00:00:05:00, after the clip ends at 00:00:04:29"},
        {[](OverlayTextSpec& s) { s.items[0] = item("m3", r, "x", {}, "00:00:05:00"); }, canvas, "made"},
        {[](OverlayTextSpec& s) { s.items[0].appear_tc = "999999999999:00:00:00"; }, canvas,
         "item a appears at 999999999999:00:00:00, after the clip ends at 00:00:05:00"},
    };
    for (const Case& c : cases) {
        OverlayTextSpec spec = thread_of({item("a", r, "hello")});
        c.change(spec);
        EXPECT_EQ(rejection(document(spec, c.canvas)), c.message);
    }
}

TEST(OverlayDocument, EscapingCoversTheFiveMarkupCharactersOnly) {
    EXPECT_EQ(escape(R"(<a href="x">&'</a> é 😀)"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt; é 😀");
    const auto r = OverlayRole::Received;
    auto doc = document(thread_of({item("it's", r, "a < b & \"c\"", "Zoë")}), {5, 1280, 720});
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find(R"(data-item="it&#39;s")"), std::string::npos);
    EXPECT_NE(doc->find(R"(>a &lt; b &amp; &quot;c&quot;</div>)"), std::string::npos);
    EXPECT_NE(doc->find(">Zoë</div>"), std::string::npos);
}

TEST(OverlayDocument, BoxFontAndRootFollowTheFrame) {
    const auto r = OverlayRole::Received;
    OverlayTextSpec spec = thread_of({item("a", r, "hi")});
    auto doc = document(spec, {5, 1920, 1080});
    ASSERT_TRUE(doc);
    EXPECT_EQ(between(*doc, "<body>", "\n"),
              R"(<body><div id="root" data-composition-id="overlay-text" data-width="1920" data-height="1080" )"
              R"(data-duration="5" data-fps="30" data-overlay-kind="message_thread" class="ios_light" )"
              R"(style="width:1920px;height:1080px;font-size:37px">)"
              "\n");
    EXPECT_EQ(between(*doc, "<div class=\"thread", "\n"),
              "<div class=\"thread\" style=\"left:1037px;top:151px;width:768px;max-height:842px\">\n");
    EXPECT_NE(doc->find("max-width:630px;animation-delay:0.5s"), std::string::npos);
    // The composition contract reads back from the root.
    const auto contract = html_composition::parse(*doc);
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->width, 1920u);
    EXPECT_EQ(contract->height, 1080u);
    EXPECT_EQ(contract->duration_secs, 5.0);

    // A colour override ends the root's style; a font scale sizes the text.
    spec.style = OverlayStyle{.sent_bg = "#112233", .font_scale = 1.5};
    doc = document(spec, {2.5, 1080, 1920});
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find("data-duration=\"2.5\""), std::string::npos);
    EXPECT_NE(doc->find("style=\"width:1080px;height:1920px;font-size:55px;--sent-bg:#112233\">"), std::string::npos);
    // Portrait: the narrow default box, 86 + 538 = 0.08 and 0.28 of the frame.
    EXPECT_NE(doc->find("left:86px;top:538px;width:907px;max-height:1229px\""), std::string::npos) << *doc;

    // Anchored at the bottom: a stack at the box's end, set height, gap and
    // the narrower bubble width of the layout.
    spec.style.reset();
    spec.anchor = OverlayAnchor{0.1, 0.6, 0.5, 0.3};
    spec.layout = OverlayLayout{.align = OverlayAlign::Left, .max_width = 0.2, .spacing = 1.5};
    doc = document(spec, {5, 1920, 1080});
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find("<div class=\"thread stack-end align-left\" style=\"left:192px;top:648px;width:960px;"
                        "height:324px;gap:0.57em\">"),
              std::string::npos);
    EXPECT_NE(doc->find("max-width:384px;"), std::string::npos);
    spec.anchor = OverlayAnchor{0, 0.3, 1, 0.4};
    spec.layout = OverlayLayout{.max_width = 1.0};
    doc = document(spec, {5, 1920, 1080});
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find("<div class=\"thread stack-middle\" style=\"left:0px;top:324px;width:1920px;height:432px\">"),
              std::string::npos);
    EXPECT_NE(doc->find("max-width:1920px;"), std::string::npos);
}

TEST(OverlayDocument, BannersTakeTheirHeightOnlyWhenStacked) {
    OverlayTextSpec spec = thread_of({item("n1", OverlayRole::Received, "Standup", "  Calendar ")});
    spec.kind = OverlayKind::MessageNotification;
    auto doc = document(spec, {5, 1920, 1080});
    ASSERT_TRUE(doc);
    EXPECT_EQ(between(*doc, "<div class=\"banners", "\n"),
              "<div class=\"banners\" style=\"left:1190px;top:54px;width:653px\">\n");
    EXPECT_EQ(between(*doc, "<div class=\"banner ", "\n"),
              R"(<div class="banner drop" data-item="n1" style="animation-delay:0.5s"><span class="glyph"><i></i><i></i>)"
              R"(</span><div class="copy"><div class="head"><b>Calendar</b><span class="when">now</span></div>)"
              R"(<div class="text">Standup</div></div></div>)"
              "\n");
    spec.anchor = OverlayAnchor{0.1, 0.6, 0.8, 0.3};
    spec.items[0].sender = " ";
    doc = document(spec, {5, 1920, 1080});
    ASSERT_TRUE(doc);
    EXPECT_EQ(between(*doc, "<div class=\"banners", "\n"),
              "<div class=\"banners stack-end\" style=\"left:192px;top:648px;width:1536px;height:324px\">\n");
    EXPECT_NE(doc->find("<div class=\"head\"><span class=\"when\">now</span></div>"), std::string::npos);
}

TEST(OverlayDocument, ARunOfOneSenderIsNamedOnce) {
    const auto r = OverlayRole::Received;
    const auto s = OverlayRole::Sent;
    auto doc = document(thread_of({item("1", r, "a", "Mia"), item("2", r, "b", " Mia "), item("3", r, "c", "Mia"),
                                   item("4", s, "d", "Mia"), item("5", r, "e", "Mia"),
                                   item("6", OverlayRole::System, "note"), item("7", r, "f", "Mia"),
                                   item("8", r, "g", "Leo")}),
                        {20, 1280, 720});
    ASSERT_TRUE(doc);
    std::vector<std::string> named;
    for (std::size_t at = doc->find("data-item=\""); at != std::string::npos; at = doc->find("data-item=\"", at + 1)) {
        const std::string slot = doc->substr(at, doc->find('\n', at) - at);
        const std::string id = slot.substr(11, slot.find('"', 11) - 11);
        if (slot.find("class=\"sender") != std::string::npos) named.push_back(id);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"1", "5", "7", "8"}));
    // System notes carry no id.
    EXPECT_NE(doc->find("<div class=\"slot system\"><div class=\"note enter\" style=\"animation-delay:7.5s\">note"),
              std::string::npos);
}

TEST(OverlayDocument, TypingIndicatorsAndSenderLabelsInTheirSlots) {
    const auto r = OverlayRole::Received;
    auto doc = document(thread_of({item("a", r, "a", "Mia"), item("b", r, "b", "Leo", {}, true),
                                   item("c", OverlayRole::Sent, "c", {}, {}, true)}),
                        {10, 1920, 1080});
    ASSERT_TRUE(doc);
    // b: shown at frame 87 (2.9 s), its dots and its name from frame 57.
    EXPECT_EQ(between(*doc, "<div class=\"slot received\" data-item=\"b\">", "\n"),
              R"(<div class="slot received" data-item="b"><div class="sender enter" style="animation-delay:1.9s">Leo</div>)"
              R"(<div class="line"><div class="typing" style="animation-delay:2.9s"><div class="bubble dots enter" )"
              R"(style="animation-delay:1.9s"><i></i><i></i><i></i></div></div><div class="bubble enter" )"
              R"(style="max-width:630px;animation-delay:2.9s">b</div></div></div>)"
              "\n");
    // c: a sent bubble never names its sender.
    EXPECT_EQ(between(*doc, "<div class=\"slot sent\"", "\n"),
              R"(<div class="slot sent" data-item="c"><div class="line"><div class="typing" style="animation-delay:5.3s">)"
              R"(<div class="bubble dots enter" style="animation-delay:4.3s"><i></i><i></i><i></i></div></div>)"
              R"(<div class="bubble enter" style="max-width:630px;animation-delay:5.3s">c</div></div></div>)"
              "\n");
}

TEST(OverlayDocument, TheDocumentFrameAroundTheBody) {
    OverlayTextSpec spec = thread_of({item("a", OverlayRole::Received, "hi")});
    spec.theme = OverlayTheme::Neutral;
    auto doc = document(spec, {5, 1280, 720});
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->starts_with("<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n"
                                 "html,body{margin:0;padding:0;background:transparent;overflow:hidden}\n#root{"))
        << *doc;
    const std::string sheet = between(*doc, "<style>", "</style>");
    EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '\n'), 48);
    EXPECT_NE(sheet.find("\n.dots.enter{animation:enter .22s cubic-bezier(.2,.8,.2,1) both}\n"), std::string::npos);
    EXPECT_TRUE(sheet.ends_with("\n@keyframes drop{from{opacity:0;transform:translateY(-140%)}to{opacity:1;"
                                "transform:none}}\n</style>"));
    EXPECT_NE(doc->find("</style><script type=\"application/json\" id=\"tavik-overlay-spec\">"
                        R"({"version":1,"kind":"message_thread","fps":30,"theme":"neutral","items":[{"id":"a",)"
                        R"("role":"received","sender":null,"text":"hi"}]}</script></head>)"
                        "\n<body><div id=\"root\""),
              std::string::npos)
        << *doc;
    EXPECT_NE(doc->find("data-overlay-kind=\"message_thread\" class=\"neutral\" style="), std::string::npos);
    EXPECT_TRUE(doc->ends_with(">hi</div></div></div>\n</div>\n</div></body></html>\n")) << *doc;
    // An overlay, not an editable graphic.
    EXPECT_EQ(doc->find("tavik-graphic-editable"), std::string::npos);
}

}  // namespace
}  // namespace tavik::overlay_layer_document
