#include "taviklang/parser/comments.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace taviklang::parser {
namespace {

using Strings = std::vector<std::string>;

TEST(ExtractComments, BlanksCommentsOutsideStrings) {
    const std::string text =
        "a // one  \r\n"
        "\"x // not a comment\" //two\n"
        "\"esc \\\" // still in the string\n"
        "still\" //\n"
        "//\ttrailing at the end";
    const ExtractedComments got = extract_comments(text);
    EXPECT_EQ(got.blanked,
              "a" + std::string(10, ' ') + "\n"  // the carriage return belongs to the comment
              "\"x // not a comment\"      \n"
              "\"esc \\\" // still in the string\n"
              "still\"   \n" + std::string(22, ' '));
    const auto at = [&](const char* part) { return text.find(part); };
    const std::vector<CommentHit> want = {
        {"one", at("// one"), at("\r\n") + 1, 1},
        {"two", at("//two"), at("\n\"esc"), 2},
        {"", at("//\n"), at("\n//\t"), 4},
        {"trailing at the end", at("//\t"), text.size(), 5},
    };
    ASSERT_EQ(got.comments.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.comments[i].text, want[i].text) << i;
        EXPECT_EQ(got.comments[i].start, want[i].start) << i;
        EXPECT_EQ(got.comments[i].end, want[i].end) << i;
        EXPECT_EQ(got.comments[i].line, want[i].line) << i;
    }
}

TEST(ExtractComments, LinesCountFeedsInsideStringsAndAfterEscapes) {
    const ExtractedComments got = extract_comments("\"a\nb\\\nc\" // here\n// next");
    ASSERT_EQ(got.comments.size(), 2u);
    EXPECT_EQ(got.comments[0].line, 3u);
    EXPECT_EQ(got.comments[1].line, 4u);
}

TEST(ExtractComments, UnclosedStringHidesTheRest) {
    const ExtractedComments got = extract_comments("x \"open // no comment\n// nor here");
    EXPECT_TRUE(got.comments.empty());
    EXPECT_EQ(got.blanked, "x \"open // no comment\n// nor here");
}

TEST(ExtractComments, TrimsUnicodeWhiteSpace) {
    const ExtractedComments got = extract_comments("//\xC2\xA0 caf\xC3\xA9 \xE2\x80\x83\n");
    ASSERT_EQ(got.comments.size(), 1u);
    EXPECT_EQ(got.comments[0].text, "caf\xC3\xA9");
}

// Records are placed by hand; the text only supplies the lines.
TEST(AttachComments, FilesEachCommentByItsNeighbours) {
    const std::string text =
        "// head\n"                // blank line follows, no record before: file head
        "\n"
        "include \"a\" // same\n"  // on the include's last line: its trailing
        "// about b\n"             // no blank line before the asset: its leading
        "asset b {\n"
        "} \n"
        "// loose\n"               // blank line before the track: the asset's trailing
        "\n"
        "track t {\n"
        "  // inside\n"            // nothing starts after it: the file's end
        "}\n"
        "// tail";
    const auto span = [&](const char* from, const char* through) {
        const std::size_t start = text.find(from);
        return ast::Span{start, text.find(through, start) + std::string_view(through).size()};
    };
    ast::TavikFile file;
    file.includes.push_back({span("include", "\"a\""), "a", {}, {}});
    file.assets.resize(1);
    file.assets[0].span = span("asset", "}");
    file.tracks.resize(1);
    file.tracks[0].span = span("track", "\n}");
    attach_comments(file, extract_comments(text).comments, text);
    EXPECT_EQ(file.leading_comments, Strings{"head"});
    EXPECT_EQ(file.includes[0].trailing_comments, Strings{"same"});
    EXPECT_EQ(file.assets[0].leading_comments, Strings{"about b"});
    EXPECT_EQ(file.assets[0].trailing_comments, Strings{"loose"});
    EXPECT_TRUE(file.tracks[0].leading_comments.empty());
    EXPECT_EQ(file.trailing_comments, (Strings{"inside", "tail"}));
}

TEST(AttachComments, IndentationBeforeTheNextRecordSetsItApart) {
    const std::string text = "project {}\n// a\n  asset x {}\n// b\r\nasset y {}\n";
    ast::TavikFile file;
    file.project.emplace().span = ast::Span{0, 10};
    file.assets.resize(2);
    file.assets[0].span = ast::Span{text.find("asset x"), text.find("asset x") + 10};
    file.assets[1].span = ast::Span{text.find("asset y"), text.find("asset y") + 10};
    attach_comments(file, extract_comments(text).comments, text);
    EXPECT_EQ(file.project->trailing_comments, Strings{"a"});
    EXPECT_EQ(file.assets[1].leading_comments, Strings{"b"});
}

TEST(AttachComments, RecordsWithoutSpanTakeNoComments) {
    const std::string text = "// only\nproject {}\n";
    ast::TavikFile file;
    file.project.emplace();  // built in memory: no span
    attach_comments(file, extract_comments(text).comments, text);
    EXPECT_EQ(file.trailing_comments, Strings{"only"});
    EXPECT_TRUE(file.project->leading_comments.empty());
}

}  // namespace
}  // namespace taviklang::parser
