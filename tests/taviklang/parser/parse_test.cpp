#include "taviklang/parser/parse.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace taviklang::parser {
namespace {

using error::TavikError;
using Strings = std::vector<std::string>;

// Stand-in builders: each records the node it is given ("rule@start..end")
// and returns an empty record with the node's span, or fails on request.
class RecordingBuilders : public BlockBuilders {
public:
    mutable Strings seen;
    std::optional<Rule> fail_on;
    TavikError failure = TavikError::asset("no such asset");

    BuildResult<ast::ProjectBlock> parse_project(const ParseNode& n) const override {
        return build<ast::ProjectBlock>(n);
    }
    BuildResult<ast::AssetBlock> parse_asset(const ParseNode& n) const override {
        return build<ast::AssetBlock>(n);
    }
    BuildResult<ast::PresetBlock> parse_preset(const ParseNode& n) const override {
        return build<ast::PresetBlock>(n);
    }
    BuildResult<ast::TrackBlock> parse_track(const ParseNode& n) const override {
        return build<ast::TrackBlock>(n);
    }
    BuildResult<ast::CaptionBlock> parse_caption(const ParseNode& n) const override {
        return build<ast::CaptionBlock>(n);
    }
    BuildResult<ast::SequenceBlock> parse_sequence(const ParseNode& n) const override {
        return build<ast::SequenceBlock>(n);
    }
    BuildResult<ast::MulticamBlock> parse_multicam(const ParseNode& n) const override {
        return build<ast::MulticamBlock>(n);
    }

private:
    template <class Block>
    BuildResult<Block> build(const ParseNode& node) const {
        seen.push_back(std::string(node.rule_name()) + "@" + std::to_string(node.start()) + ".." +
                       std::to_string(node.end()));
        if (fail_on == node.rule()) return std::unexpected(failure);
        Block block;
        block.span = ast::Span{node.start(), node.end()};
        return block;
    }
};

std::string at(const std::string& text, const std::string& from, const std::string& through,
               const char* rule) {
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(through, start) + through.size();
    return std::string(rule) + "@" + std::to_string(start) + ".." + std::to_string(end);
}

TEST(Parse, HandsEachTopLevelBlockToItsBuilder) {
    const std::string text =
        "project { width: 1 }\n"
        "asset a { type: video file: \"a.mov\" }\n"
        "track T1 { gap { duration: 1s } }\n"
        "sequence main { track V1 { clip @a { } } }\n"
        "include \"parts/b.tavik\"\n"
        "preset p { opacity { value: 50% } }\n"
        "caption \"en\" { [0s -> 1s] \"Hi\" }\n"
        "multicam m { angle c { source: @a } }\n"
        "asset b { type: audio file: \"b.wav\" }\n"
        "project { height: 2 }\n";
    RecordingBuilders builders;
    const auto file = parse(text, builders);
    ASSERT_TRUE(file) << file.error().to_string();
    // Text order across kinds; the track inside the sequence is the
    // sequence builder's business.
    EXPECT_EQ(builders.seen,
              (Strings{at(text, "project { w", "}", "project_block"), at(text, "asset a", "}", "asset_block"),
                       at(text, "track T1", "} }", "track_block"),
                       at(text, "sequence", "} } }", "sequence_block"), at(text, "preset", "} }", "preset_block"),
                       at(text, "caption", "\"Hi\" }", "caption_block"),
                       at(text, "multicam", "} }", "multicam_block"), at(text, "asset b", "}", "asset_block"),
                       at(text, "project { h", "}", "project_block")}));
    // The later project replaces the earlier one.
    ASSERT_TRUE(file->project);
    EXPECT_EQ(file->project->span->start, text.find("project { h"));
    ASSERT_EQ(file->assets.size(), 2u);
    EXPECT_LT(file->assets[0].span->start, file->assets[1].span->start);
    EXPECT_EQ(file->tracks.size(), 1u);
    EXPECT_EQ(file->sequences.size(), 1u);
    EXPECT_EQ(file->presets.size(), 1u);
    EXPECT_EQ(file->captions.size(), 1u);
    EXPECT_EQ(file->multicams.size(), 1u);
    ASSERT_EQ(file->includes.size(), 1u);
    EXPECT_EQ(file->includes[0].path, "parts/b.tavik");
    const std::size_t include_start = text.find("include");
    EXPECT_EQ(file->includes[0].span,
              (ast::Span{include_start, text.find('\n', include_start)}));
}

TEST(Parse, EmptyAndCommentOnlyTexts) {
    RecordingBuilders builders;
    const auto empty = parse("", builders);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ast::TavikFile{});

    const auto comments = parse("  // one\n\n\t// two\r\n", builders);
    ASSERT_TRUE(comments) << comments.error().to_string();
    EXPECT_EQ(comments->trailing_comments, (Strings{"one", "two"}));
    EXPECT_TRUE(comments->leading_comments.empty());
    EXPECT_TRUE(builders.seen.empty());
}

TEST(Parse, AnIncludeIsRecordedNotFollowed) {
    RecordingBuilders builders;
    const std::string text = "include \"a//b \\\"c\\\".tavik\" // why\n";
    const auto file = parse(text, builders);
    ASSERT_TRUE(file) << file.error().to_string();
    ast::TavikFile want;
    want.includes.push_back({ast::Span{0, text.find(" //")}, "a//b \"c\".tavik", {}, {"why"}});
    EXPECT_EQ(*file, want);
}

TEST(Parse, CommentsAreFiledOntoTheBuiltRecords) {
    const std::string text =
        "// Project settings\n"
        "project { width: 1920 } // HD\n"
        "\n"
        "// interview\n"
        "asset a { type: video file: \"a.mov\" }\n";
    RecordingBuilders builders;
    const auto file = parse(text, builders);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->project->leading_comments, Strings{"Project settings"});
    EXPECT_EQ(file->project->trailing_comments, Strings{"HD"});
    EXPECT_EQ(file->assets[0].leading_comments, Strings{"interview"});
}

TEST(Parse, ABuildersErrorEndsTheParseUnchanged) {
    RecordingBuilders builders;
    builders.fail_on = Rule::asset_block;
    builders.failure = TavikError::parse("Unknown asset type: hologram");
    const auto file = parse("project {}\nasset a { type: hologram }\ntrack t {}\n", builders);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(), "Parse error: Unknown asset type: hologram");
    EXPECT_EQ(builders.seen.size(), 2u) << "nothing after the failing block is built";

    builders.failure = TavikError::include("kept as it is");
    builders.seen.clear();
    EXPECT_EQ(parse("asset a {}", builders).error(), TavikError::include("kept as it is"));
}

TEST(Parse, SyntaxErrorsShowTheBlankedLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"banana", " --> 1:1\n  |\n1 | banana\n  | ^---\n  |\n  = expected file"},
        {"project banana {}", " --> 1:1\n  |\n1 | project banana {}\n  | ^---\n  |\n  = expected file"},
        {"project {}\nasset a {} // fine\nstray // here\n",
         " --> 3:1\n  |\n3 | stray        \n  | ^---\n  |\n  = expected EOI or top_level"},
        {"project {\n\t\twidth: @5\n}",
         " --> 2:11\n  |\n2 | \t\twidth: @5\n  | \t\t        ^---\n  |\n  = expected string or ident"},
        {std::string(11, '\n') + "project { width: }",
         "  --> 12:18\n   |\n12 | project { width: }\n   |                  ^---\n   |\n   = expected prop_value"},
    };
    for (const Case& c : cases) {
        RecordingBuilders builders;
        const auto file = parse(c.text, builders);
        ASSERT_FALSE(file) << c.text;
        EXPECT_EQ(file.error().kind, error::Kind::Parse);
        EXPECT_EQ(file.error().message, c.error);
        EXPECT_TRUE(builders.seen.empty());
    }
}

}  // namespace
}  // namespace taviklang::parser
