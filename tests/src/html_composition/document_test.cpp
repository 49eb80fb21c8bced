#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "html_composition/engine.hpp"

namespace tavik::html_composition {
namespace {

std::string root(std::string_view attrs) {
    return "<html><body><div data-composition-id=\"c\" " + std::string(attrs) + "></div></body></html>";
}

TEST(HtmlCompositionParse, ReadsTheRoot) {
    auto c = parse(root(R"(data-width="+1920" data-height="1080" data-duration="2.5" data-fps="24")"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->width, 1920u);
    EXPECT_EQ(c->height, 1080u);
    EXPECT_EQ(c->duration_secs, 2.5);
    EXPECT_EQ(c->fps, 24.0);
}

TEST(HtmlCompositionParse, RefusesInvalidRoots) {
    const std::vector<std::string> refused = {
        "<div data-width=1 data-height=1 data-duration=1></div>",
        root(R"(data-height="1" data-duration="1")"),
        root(R"(data-width="0" data-height="1" data-duration="1")"),
        root(R"(data-width="4294967296" data-height="1" data-duration="1")"),
        root(R"(data-width="1.5" data-height="1" data-duration="1")"),
        root(R"(data-width="++1" data-height="1" data-duration="1")"),
        root(R"(data-width="1" data-height="1" data-duration="0")"),
        root(R"(data-width="1" data-height="1" data-duration="inf")"),
        root(R"(data-width="1" data-height="1" data-duration="-2")"),
        root(R"(data-width="1" data-height="1")"),
        // The first occurrence of the mark is inside a comment: no tag holds it.
        "<!-- data-composition-id --><div data-composition-id data-width=1 data-height=1 data-duration=1>",
        root(R"(data-width=1920 data-height="1" data-duration="1")"),
        root(R"(data-width=" 1920" data-height="1" data-duration="1")"),
        root(R"(data-width="1920 data-height="1" data-duration="1")"),
        root(R"(data-width="-1" data-height="1" data-duration="1")"),
        root(R"(data-width="+" data-height="1" data-duration="1")"),
        root(R"(data-width="1" data-height="1" data-duration="nan")"),
        root(R"(data-width="1" data-height="1" data-duration="-inf")"),
        "<div data-composition-id='c' data-width='1' data-height='1' data-duration='1'",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse(text).has_value()) << text;
}

TEST(HtmlCompositionParse, ReadsTheTagOfTheFirstMark) {
    const std::vector<std::pair<std::string, std::optional<CompositionInfo>>> cases = {
        {root(R"(data-width="1920" data-height="1080" data-duration="4.5")"), CompositionInfo{4.5, 30, 1920, 1080}},
        {root(R"(data-width='1280' data-height="720" data-duration="1e1")"), CompositionInfo{10, 30, 1280, 720}},
        {root(R"(data-width="1" data-height="1" data-duration="+2")"), CompositionInfo{2, 30, 1, 1}},
        // A mark in a script before the root decides which tag is read.
        {"<script>var m = 'data-composition-id';</script>" +
             root(R"(data-width="1" data-height="1" data-duration="1")"),
         std::nullopt},
        {"<p data-composition-id data-width='2' data-height='3' data-duration='4'>" +
             root(R"(data-width="1" data-height="1" data-duration="1")"),
         CompositionInfo{4, 30, 2, 3}},
    };
    for (const auto& [text, info] : cases) EXPECT_EQ(parse(text), info) << text;
    EXPECT_EQ(root_tag("a <b x data-composition-id y> c"), "<b x data-composition-id y");
    EXPECT_EQ(root_tag("data-composition-id>"), std::nullopt);
    EXPECT_EQ(attribute("<b a=\"1\" b='2'", "b"), "2");
    EXPECT_EQ(attribute("<b a=\"x'y\"", "a"), "x'y");
    EXPECT_EQ(attribute("<b a=\" 1 \"", "a"), " 1 ");
}

TEST(HtmlCompositionParse, FrameRateFallsBackTo30) {
    for (std::string fps : {"", "0", "-5", "abc", "nan", "inf"}) {
        auto c = parse(root(R"(data-width="4294967295" data-height="1" data-duration="1" data-fps=")" + fps + "\""));
        ASSERT_TRUE(c.has_value()) << fps;
        EXPECT_EQ(c->fps, 30.0) << fps;
        EXPECT_EQ(c->width, 4294967295u);
    }
}

TEST(HtmlCompositionStamp, ChangesWithTheFile) {
    const auto path = std::filesystem::temp_directory_path() / ("tavik-stamp-" + std::to_string(::getpid()));
    EXPECT_FALSE(document_stamp(path).has_value());
    { std::ofstream(path) << "abc"; }
    auto first = document_stamp(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->len, 3u);
    EXPECT_TRUE(first->modified.has_value());
    EXPECT_EQ(document_stamp(path), first);
    struct timespec times[2] = {{0, UTIME_OMIT}, {first->modified->secs + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_NE(document_stamp(path), first);
    std::filesystem::remove(path);

    DocumentStamp unknown_a{3, std::nullopt};
    DocumentStamp unknown_b{3, std::nullopt};
    EXPECT_EQ(unknown_a, unknown_b);
    EXPECT_NE(unknown_a, (DocumentStamp{3, ModifiedTime{1, 0}}));
}

}  // namespace
}  // namespace tavik::html_composition
