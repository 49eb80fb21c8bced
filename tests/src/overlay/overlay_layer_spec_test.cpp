// Reading an overlay's description back out of its document: from the description
// element, else rebuilt from the markup; never from an editable graphic.

#include "overlay/overlay_layer_spec.hpp"

#include <pthread.h>

#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <gumbo.h>

#include "overlay/overlay_layer_document.hpp"
#include "src/overlay/overlay_layer_test_support.hpp"

namespace tavik::overlay_layer_spec {
namespace {

using overlay_layer::OverlayAnchor;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayKind;
using overlay_layer::OverlayRole;
using overlay_layer::OverlayStyle;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;
using overlay_layer_document::item;

OverlayTextSpec thread_spec() {
    const auto r = OverlayRole::Received;
    OverlayTextSpec spec;
    spec.kind = OverlayKind::MessageThread;
    spec.fps = 30;
    spec.theme = OverlayTheme::IosDark;
    spec.items = {item("m1", r, "Hi </script> & <b>you</b>", "Mia"), item("m2", r, "Still there?", "Mia"),
                  item("m3", OverlayRole::Sent, "Yes", {}, {}, true), item("m4", OverlayRole::System, "Read 9:41"),
                  item("m5", r, "ok", "Leo", "00:00:06:00")};
    spec.style = OverlayStyle{.sent_bg = "#123456"};
    return spec;
}

std::string generated(const OverlayTextSpec& spec, overlay_layer_document::OverlayCanvas canvas = {8, 1920, 1080}) {
    auto doc = overlay_layer_document::document(spec, canvas);
    EXPECT_TRUE(doc) << doc.error().to_string();
    return doc.value_or("");
}

// Descriptions are compared as their JSON, which a failure shows readably.
std::string json_of(const std::optional<OverlayTextSpec>& spec) {
    return spec ? overlay_layer::write_spec(*spec).value_or("(unwritable)") : "(nothing)";
}

std::string without_spec_element(const std::string& doc) {
    return std::regex_replace(doc, std::regex("<script type=\"application/json\" id=\"tavik-overlay-spec\">"
                                              "[^\\n]*?</script>"),
                              "");
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(OverlaySpecReading, TheSpecElementGivesTheSpecBack) {
    const OverlayTextSpec spec = thread_spec();
    const std::string doc = generated(spec);
    // The closing tag in a text cannot end the element.
    EXPECT_NE(doc.find(R"(Hi \u003c/script\u003e \u0026 \u003cb\u003eyou\u003c/b\u003e)"), std::string::npos);
    EXPECT_EQ(read(doc), spec);
    auto element = embed(spec);
    ASSERT_TRUE(element);
    const std::string_view open = R"(<script type="application/json" id="tavik-overlay-spec">)";
    ASSERT_TRUE(element->starts_with(open));
    ASSERT_TRUE(element->ends_with("</script>"));
    const std::string json = element->substr(open.size(), element->size() - open.size() - 9);
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    // Still the description's own JSON.
    EXPECT_EQ(overlay_layer::read_spec(json).value(), spec);
    const std::string written = overlay_layer::write_spec(spec).value();
    std::string escaped;
    for (const char c : written) {
        escaped += c == '<' ? R"(\u003c)" : c == '>' ? R"(\u003e)" : c == '&' ? R"(\u0026)" : std::string(1, c);
    }
    EXPECT_EQ(json, escaped);
}

TEST(OverlaySpecReading, TextsThatCouldEndTheSpecElementReadBackEqual) {
    for (const char* text : {"</script>", "</SCRIPT >x", "<!--<script>", "a</script><script>alert(1)</script>b",
                             "]]> &amp; &lt;/script&gt;", "line\u2028sep \"q\" \\ \t"}) {
        OverlayTextSpec spec = thread_spec();
        spec.items[0].text = text;
        spec.items[1].sender = text;
        spec.items[2].id = text;
        const std::string doc = generated(spec);
        EXPECT_EQ(read(doc), spec) << text;
        // The element still ends where the generator ended it.
        const std::size_t open = doc.find("id=\"tavik-overlay-spec\">");
        EXPECT_EQ(doc.find("</", open), doc.find("</script></head>")) << text;
    }
}

TEST(OverlaySpecReading, WithoutTheSpecElementTheMarkupGivesTheSameSpec) {
    // A description as markup can hold it: times on whole frames, the sender on
    // every message of a run, no style or layout.
    OverlayTextSpec spec = thread_spec();
    spec.style.reset();
    const std::string doc = generated(spec);
    const std::string bare = without_spec_element(doc);
    ASSERT_EQ(bare.find("tavik-overlay-spec"), std::string::npos);
    auto rebuilt = read(bare);
    ASSERT_TRUE(rebuilt);
    // Times come back from the delays: 0.5 s is frame 15, and so on.
    const std::vector<std::optional<std::string>> times{"00:00:00:15", "00:00:01:27", "00:00:04:09", "00:00:05:21",
                                                        "00:00:06:00"};
    ASSERT_EQ(rebuilt->items.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(rebuilt->items[i].appear_tc, times[i]) << i;
    OverlayTextSpec timed = spec;
    for (std::size_t i = 0; i < times.size(); ++i) timed.items[i].appear_tc = times[i];
    // A system note carries no id in the markup: it reads back named by its place.
    timed.items[3].id = "s4";
    EXPECT_EQ(json_of(rebuilt), json_of(timed));
    // And the rebuilt description draws the same document, bar the description element.
    EXPECT_EQ(without_spec_element(generated(*rebuilt)), bare);
    EXPECT_EQ(read(without_spec_element(generated(*rebuilt))), rebuilt);

    // Banners too, with an anchor that is not the default box.
    OverlayTextSpec banners;
    banners.kind = OverlayKind::MessageNotification;
    banners.fps = 25;
    banners.theme = OverlayTheme::Neutral;
    banners.anchor = OverlayAnchor{0.25, 0.5, 0.5, 0.25};
    banners.items = {item("n1", OverlayRole::Received, "Build passed", "CI", "00:00:01:00"),
                     item("n2", OverlayRole::Received, "a < b", {}, "00:00:02:05")};
    const std::string banner_doc = without_spec_element(generated(banners));
    EXPECT_EQ(json_of(read(banner_doc)), json_of(banners));
}

// Specs that the markup holds whole: times on frames, typing only where the
// dots show, senders only on received messages, system notes named by their
// place, no style or layout, boxes on whole pixels.
TEST(OverlaySpecReading, WithAndWithoutTheSpecElementTheSameSpec) {
    const auto r = OverlayRole::Received;
    const auto thread = [](OverlayTheme theme, std::optional<OverlayAnchor> anchor) {
        return OverlayTextSpec{.kind = OverlayKind::MessageThread,
                               .fps = 30,
                               .anchor = anchor,
                               .theme = theme,
                               .items = {item("a", OverlayRole::Received, "Hi", "Mia", "00:00:00:15"),
                                         item("b", OverlayRole::Received, "Me again", "Mia", "00:00:01:00"),
                                         item("c", OverlayRole::Sent, "Yo", {}, "00:00:02:10", true),
                                         item("s4", OverlayRole::System, "Seen", {}, "00:00:03:00"),
                                         item("e", OverlayRole::Received, "Bye\n<3", "Leo", "00:00:03:20")}};
    };
    const auto banners = [&](OverlayTheme theme, std::optional<OverlayAnchor> anchor) {
        return OverlayTextSpec{.kind = OverlayKind::MessageNotification,
                               .fps = 25,
                               .anchor = anchor,
                               .theme = theme,
                               .items = {item("n1", r, "Build passed", "CI", "00:00:00:13"),
                                         item("n2", r, "a & b", {}, "00:00:01:00")}};
    };
    struct Case {
        const char* name;
        OverlayTextSpec spec;
        overlay_layer_document::OverlayCanvas canvas;
    };
    const Case cases[] = {
        {"thread, default box", thread(OverlayTheme::IosLight, std::nullopt), {8, 1920, 1080}},
        {"thread, portrait default box", thread(OverlayTheme::IosDark, std::nullopt), {8, 1080, 1920}},
        {"thread stacked at the end", thread(OverlayTheme::Neutral, OverlayAnchor{0.25, 0.5, 0.5, 0.25}), {8, 1920, 1080}},
        {"thread from the top", thread(OverlayTheme::IosDark, OverlayAnchor{0.5, 0.1, 0.25, 0.2}), {8, 1920, 1080}},
        {"banners, default box", banners(OverlayTheme::IosDark, std::nullopt), {8, 1920, 1080}},
        {"banners from the top", banners(OverlayTheme::Neutral, OverlayAnchor{0.5, 0.1, 0.5, 0.6}), {8, 1920, 1080}},
        {"banners in the middle", banners(OverlayTheme::IosLight, OverlayAnchor{0.1, 0.3, 0.5, 0.4}), {8, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const std::string doc = generated(c.spec, c.canvas);
        const std::string bare = without_spec_element(doc);
        ASSERT_EQ(bare.find("tavik-overlay-spec"), std::string::npos) << c.name;
        EXPECT_EQ(json_of(read(doc)), json_of(c.spec)) << c.name;
        EXPECT_EQ(json_of(read(bare)), json_of(c.spec)) << c.name;
    }
}

TEST(OverlaySpecReading, TheBoxComesBackOnlyWhenItIsNotTheDefault) {
    const OverlayTextSpec plain{.kind = OverlayKind::MessageNotification,
                                .fps = 30,
                                .items = {item("n1", OverlayRole::Received, "x", {}, "00:00:01:00")}};
    // Default box: no anchor.
    EXPECT_EQ(read(without_spec_element(generated(plain)))->anchor, std::nullopt);
    // Unstacked banners have no height: the default share, kept inside the
    // frame.
    OverlayTextSpec top = plain;
    top.anchor = OverlayAnchor{0.5, 0.1, 0.5, 0.2};
    auto back = read(without_spec_element(generated(top)));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->anchor);
    EXPECT_EQ(back->anchor->x, 0.5);
    EXPECT_DOUBLE_EQ(back->anchor->y, 108.0 / 1080);
    EXPECT_EQ(back->anchor->w, 0.5);
    EXPECT_EQ(back->anchor->h, 0.6);
}

TEST(OverlaySpecReading, DocumentsThatAreNotOverlaysGiveNothing) {
    const std::string doc = generated(thread_spec());
    const std::string bare = without_spec_element(doc);
    const std::string editable_meta = R"(<meta name="tavik-graphic-editable" content="true">)";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"turned editable, spec element kept", replaced(doc, "<style>", editable_meta + "<style>")},
        {"turned editable, markup only", replaced(bare, "<style>", editable_meta + "<style>")},
        {"broken spec JSON (markup not consulted)", std::regex_replace(doc, std::regex("\\{\"version\":1,"), "{\"version\":")},
        {"no root", replaced(bare, "id=\"root\"", "id=\"main\"")},
        {"unknown kind", replaced(bare, "data-overlay-kind=\"message_thread\"", "data-overlay-kind=\"chat\"")},
        {"fps not a whole number", replaced(bare, "data-fps=\"30\"", "data-fps=\"29.97\"")},
        {"width out of range", replaced(bare, "data-width=\"1920\"", "data-width=\"4294967296\"")},
        {"zero height", replaced(bare, "data-height=\"1080\"", "data-height=\"0\"")},
        {"duration not a number", replaced(bare, "data-duration=\"8\"", "data-duration=\"8s\"")},
        {"a slot without a role", replaced(bare, "class=\"slot sent\"", "class=\"slot\"")},
        {"a bubble missing", replaced(bare, "<div class=\"bubble enter\" style=\"max-width:630px;animation-delay:0.5s\">",
                                      "<div class=\"bubbly\" style=\"animation-delay:0.5s\">")},
        {"not HTML at all", "{\"version\":1}"},
        {"empty", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), std::nullopt) << c.name;

    // A box that cannot be read is no reason to refuse the rest: the description
    // keeps the default placement.
    for (const std::string& unboxed : {replaced(bare, ";max-height:842px", ""), replaced(bare, "left:1037px;", ""),
                                       replaced(bare, "top:151px;", "top:151.5px;")}) {
        auto spec = read(unboxed);
        ASSERT_TRUE(spec) << unboxed;
        EXPECT_EQ(spec->anchor, std::nullopt);
        EXPECT_EQ(spec->items.size(), 5u);
    }

    // A banner without its text spoils the whole read.
    OverlayTextSpec banners{.kind = OverlayKind::MessageNotification,
                            .fps = 30,
                            .items = {item("n1", OverlayRole::Received, "a"), item("n2", OverlayRole::Received, "b")}};
    const std::string banner_doc = without_spec_element(generated(banners));
    ASSERT_TRUE(read(banner_doc));
    EXPECT_EQ(read(replaced(banner_doc, "<div class=\"text\">b</div>", "")), std::nullopt);
}

TEST(OverlaySpecReading, MarkupDetailsAreReadAsTheGeneratorWritesThem) {
    const std::string bare = without_spec_element(generated(thread_spec()));
    // Theme: the root's first class only.
    EXPECT_EQ(read(replaced(bare, "class=\"ios_dark\"", "class=\"neutral big\""))->theme, OverlayTheme::Neutral);
    EXPECT_EQ(read(replaced(bare, "class=\"ios_dark\"", "class=\"foo ios_dark\""))->theme, OverlayTheme::IosLight);
    EXPECT_EQ(read(replaced(bare, " class=\"ios_dark\"", ""))->theme, OverlayTheme::IosLight);
    // Both sent and received: sent.
    auto both = read(replaced(bare, "class=\"slot received\" data-item=\"m5\"", "class=\"slot received sent\" data-item=\"m5\""));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->items[4].role, OverlayRole::Sent);
    // Ids by position without data-item; a delay off the frame grid is
    // rounded to the nearest frame; no delay, no time.
    auto loose = read(replaced(replaced(bare, " data-item=\"m1\"", ""), "animation-delay:1.9s\">Still", "animation-delay:1.91s\">Still"));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->items[0].id, "s1");
    EXPECT_EQ(loose->items[1].appear_tc, "00:00:01:27");
    auto untimed = read(replaced(bare, "\" style=\"animation-delay:5.7s\">Read", "\">Read"));
    ASSERT_TRUE(untimed);
    EXPECT_EQ(untimed->items[3].appear_tc, std::nullopt);
    // A thread box given by height alone is read with that height.
    auto sized = read(replaced(bare, "max-height:842px\"", "height:500px\""));
    ASSERT_TRUE(sized);
    ASSERT_TRUE(sized->anchor);
    EXPECT_DOUBLE_EQ(sized->anchor->h, 500.0 / 1080);
}

TEST(OverlaySpecReading, ReadingNeverFailsOnCutOrDamagedDocuments) {
    const OverlayTextSpec spec = thread_spec();
    const std::string doc = generated(spec);
    const std::size_t json_end = doc.find("</script>");
    const std::size_t element_end = json_end + 9;
    // Cut anywhere: nothing before the description's JSON is whole, the description once
    // its element is.
    for (std::size_t n = 0; n <= doc.size(); n += n < element_end + 64 ? 1 : 13) {
        const auto back = read(std::string_view(doc).substr(0, n));
        if (n < json_end) {
            EXPECT_EQ(back, std::nullopt) << n;
        } else if (n >= element_end) {
            EXPECT_EQ(back, spec) << n;
        }
    }
    // Bytes overwritten with markup characters, NUL and broken UTF-8: any
    // answer, never a crash.
    const std::string_view damage[] = {"<", ">", "\"", "&", std::string_view("\0", 1), "\xFF", "\xC3", "</div>"};
    for (std::size_t at = 0; at < doc.size(); at += 5) {
        std::string broken = doc;
        const std::string_view with = damage[at % std::size(damage)];
        broken.replace(at, std::min(with.size(), broken.size() - at), with);
        (void)read(broken);
        (void)read(without_spec_element(broken));
    }
}

TEST(OverlaySpecReading, StyleValuesFromTheInlineStyle) {
    GumboOutput* out = gumbo_parse(
        R"(<div id="a" style="max-width:630px;animation-delay:1.5s"></div><div id="b" style=" animation-delay : 2s ;x"></div>)"
        R"(<div id="c" style="Animation-Delay:3s"></div><div id="d"></div><div id="e" style="a:1;a:2;url:x:y"></div>)");
    std::map<std::string, const GumboNode*> by_id;
    std::vector<const GumboNode*> pending{out->document};
    while (!pending.empty()) {
        const GumboNode* n = pending.back();
        pending.pop_back();
        const GumboVector* kids = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                                  : n->type == GUMBO_NODE_ELEMENT ? &n->v.element.children
                                                                  : nullptr;
        if (kids == nullptr) continue;
        if (n->type == GUMBO_NODE_ELEMENT) {
            if (const GumboAttribute* id = gumbo_get_attribute(&n->v.element.attributes, "id")) by_id[id->value] = n;
        }
        for (unsigned i = 0; i < kids->length; ++i) pending.push_back(static_cast<const GumboNode*>(kids->data[i]));
    }
    EXPECT_EQ(style_value(*by_id["a"], "animation-delay"), "1.5s");
    EXPECT_EQ(style_value(*by_id["a"], "max-width"), "630px");
    EXPECT_EQ(style_value(*by_id["b"], "animation-delay"), "2s");
    EXPECT_EQ(style_value(*by_id["c"], "animation-delay"), std::nullopt);
    EXPECT_EQ(style_value(*by_id["d"], "animation-delay"), std::nullopt);
    EXPECT_EQ(style_value(*by_id["e"], "a"), "1");
    EXPECT_EQ(style_value(*by_id["e"], "url"), "x:y");
    gumbo_destroy_output(&kGumboDefaultOptions, out);
}

// `work` on a thread of its own with a small stack.
void on_small_stack(std::function<void()> work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* w) -> void* {
                      (*static_cast<std::function<void()>*>(w))();
                      return nullptr;
                  },
                  &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(OverlaySpecReading, ADeeplyNestedDocumentIsReadWithoutRecursion) {
    // Neither the walk nor the parser's teardown may use a stack frame per
    // level: 100000 levels on a 1 MiB stack.
    const std::string bare = without_spec_element(generated(thread_spec()));
    const auto expected = read(bare);
    ASSERT_TRUE(expected);
    std::string deep = bare;
    std::string spans;
    for (int i = 0; i < 100000; ++i) spans += "<span>";
    deep.insert(deep.find("<body>") + 6, spans);
    std::optional<OverlayTextSpec> back;
    on_small_stack([&] { back = read(deep); });
    EXPECT_EQ(back, expected);
}

}  // namespace
}  // namespace tavik::overlay_layer_spec
