// The layout fingerprints of graphic documents and the note a new graphic
// gets when the project's folders already hold two or more of its layout.

#include "agent/tools/tools_graphics_repeat.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::tools_graphics_repeat {
namespace {

namespace fs = std::filesystem;

TEST(GraphicRepeatStrip, MarkersIncludedAndAnUnclosedOpenDropsTheRest) {
    struct Case {
        const char* text;
        const char* open;
        const char* close;
        const char* stripped;
    };
    const Case cases[] = {
        {"a<!--x-->b<!--y-->c", "<!--", "-->", "abc"},
        {"a<!--x", "<!--", "-->", "a"},
        {"a-->b", "<!--", "-->", "a-->b"},
        {"url(a.png) url(b)", "url(", ")", " "},
        {"<SCRIPT>x</SCRIPT>", "<script", "</script>", "<SCRIPT>x</SCRIPT>"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_between(c.text, c.open, c.close), c.stripped) << c.text;
}

TEST(GraphicRepeatLayout, TextsNumbersAndScriptsDoNotChangeTheLayout) {
    const std::string a =
        R"(<div class="card" style="left: 10px; top:2.5em">Revenue <b>12</b></div><script>go(1)</script>)";
    const std::string b =
        R"(<div class="card" style="left:300px;top:7em">Costs <b>99</b></div><script>other()</script><!-- v2 -->)";
    EXPECT_EQ(layout(a), layout(b));
    EXPECT_EQ(layout(a), R"(<divclass="card"style="left:px;top:em"><b></b></div>)");
    EXPECT_NE(layout(a), layout(R"(<span class="card">x</span>)"));
    EXPECT_EQ(layout("no tags at all"), "");
    EXPECT_EQ(layout("<!-- unclosed <div>x</div>"), "");
    // A background picture's address is not part of the layout.
    EXPECT_EQ(layout(R"x(<i style="background:url(a.png)">)x"), layout(R"x(<i style="background:url(other/b.jpg)">)x"));
    EXPECT_EQ(layout(R"x(<i style="background:url(a.png)">)x"), R"(<istyle="background:">)");

    EXPECT_EQ(style_layout("<style>.a { left: 10.5px }</style><p><style media=x>.b{top:2px}</style>"),
              "a{left:px}b{top:px}");
    EXPECT_EQ(style_layout("<style>.a{x:1}"), "a{x:}");
    EXPECT_EQ(style_layout("<style"), "");
    EXPECT_EQ(style_layout("<style>.a{background:url(x.png) 1px}</style>"), "a{background:px}");
    EXPECT_EQ(style_layout("<div>no style</div>"), "");
}

TEST(GraphicRepeatNote, CountsStoredGraphicsOfTheSameLayoutOnce) {
    test::ScratchDir dir("graphics-repeat");
    const fs::path project = dir.path() / "Film";
    const fs::path graphics = project / "Graphics";
    const std::string card = R"(<div class="card"><b>1</b></div>)";
    const std::string styled = "<style>.t{left:10px}</style><p class=t>x</p>";
    const std::vector<fs::path> folders = {project, graphics};

    // Nothing stored, then one: no note.
    EXPECT_EQ(repetition_note(folders, card), std::nullopt);
    test::write_text(graphics / "One.html", R"(<div class="card"><b>2</b></div>)");
    EXPECT_EQ(same_layout_count(folders, layout(card), style_layout(card)), 1u);
    EXPECT_EQ(repetition_note(folders, card), std::nullopt);

    // Upper-case extensions and nested folders are not looked at; the
    // project folder itself is.
    test::write_text(graphics / "Card.HTML", card);
    test::write_text(graphics / "old" / "Nested.html", card);
    test::write_text(graphics / "notes.htm", card);
    EXPECT_EQ(same_layout_count(folders, layout(card), ""), 1u);
    test::write_text(project / "card.html", "<div class=\"card\"><b>333</b></div>");
    const auto note = repetition_note(folders, card);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "this graphic has the same layout as 2 graphics stored in the project, according to a markup/style "
              "heuristic. This does not establish repetition in the rendered sequence. Subtitles, counters and other "
              "recurring overlays can intentionally share a layout over changing footage. For full-scene graphics, "
              "inspect their actual sequence and information progression before deciding whether a different "
              "composition would help.");
    // The same folder twice counts its files once.
    EXPECT_EQ(same_layout_count(std::vector<fs::path>{graphics, graphics / ".", project}, layout(card), ""), 2u);

    // By style: another markup with the same sheet up to numbers matches;
    // an empty style never matches by style.
    test::write_text(graphics / "S1.html", "<style>.t { left: 99px }</style><section>y</section>");
    EXPECT_EQ(same_layout_count(folders, layout(styled), style_layout(styled)), 1u);
    EXPECT_EQ(same_layout_count(folders, "<nothing>", ""), 0u);

    // Files that are not UTF-8 are skipped; a missing folder counts nothing.
    test::write_text(graphics / "Bad.html", std::string("<div class=\"card\"><b>\xff</b></div>"));
    const std::vector<fs::path> with_missing = {project, graphics, dir.path() / "missing"};
    EXPECT_EQ(same_layout_count(with_missing, layout(card), ""), 2u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_repeat
