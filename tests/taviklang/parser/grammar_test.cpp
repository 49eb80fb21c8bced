#include "taviklang/parser/grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taviklang::parser {
namespace {

std::string error_text(Rule start, const std::string& text) {
    auto result = run_grammar(start, text);
    if (result) return "matched: " + describe(*result);
    return render_syntax_error(text, result.error());
}

std::vector<std::string> child_rules(const ParseNode& node) {
    std::vector<std::string> names;
    for (const ParseNode child : node.children()) names.emplace_back(child.rule_name());
    return names;
}

ParseNode only_child(const ParseNode& node) {
    EXPECT_EQ(node.children().size(), 1u) << describe(node);
    return *node.first_child();
}

// The typical document: every structure block, with the node shapes the
// builders rely on.
TEST(GrammarNodes, TypicalDocument) {
    const std::string text = R"(// project entry file
include "media/index.tavik"

project {
    width: 1920
    export {
        format: mp4
        range { in: 0s out: 20s }
    }
}

asset interview { type: video file: "media/interview.mov" }

preset soft { opacity { value: 80% } }

sequence main {
    fps: 30
    track V1 {
        clip @interview { timeline_in: 0s }
        gap { duration: 2s }
        clip @"b-roll 2" { transition { duration: 1s } }
    }
    track "A1" { ducking { amount: 50% } }
}

caption "English" {
    lang: "en"
    [0s -> 2.5s] "Hello."
    [2.5s -> 5s] "Welcome back." {
        position_y: 80%
    }
}

multicam stage {
    angle cam_a { source: @interview }
    cuts {
        [0s -> 4s] cam_a
        [4s -> 9s] cam_b audio: cam_a
            blur { radius: 10 }
    }
}
)";
    auto tree = run_grammar(Rule::file, text);
    ASSERT_TRUE(tree) << error_text(Rule::file, text);
    const ParseNode file = *tree->first_root();
    EXPECT_EQ(tree->roots().size(), 1u);
    EXPECT_EQ(file.start(), 0u);
    EXPECT_EQ(file.end(), text.size());
    std::vector<std::string> top;
    for (const ParseNode statement : file.children()) {
        top.emplace_back(statement.rule() == Rule::top_level ? only_child(statement).rule_name()
                                                             : statement.rule_name());
    }
    EXPECT_EQ(top, (std::vector<std::string>{"include_stmt", "project_block", "asset_block", "preset_block",
                                             "sequence_block", "caption_block", "multicam_block", "EOI"}));

    std::vector<ParseNode> statements;
    for (const ParseNode statement : file.children()) {
        if (statement.rule() == Rule::top_level) statements.push_back(only_child(statement));
    }
    EXPECT_EQ(statements[0].text(), "include \"media/index.tavik\"");
    EXPECT_EQ(child_rules(statements[0]), (std::vector<std::string>{"string"}));

    const ParseNode sequence = statements[4];
    const ParseNode header = *sequence.first_child();
    EXPECT_EQ(header.rule(), Rule::legacy_header_name);
    EXPECT_EQ(header.text(), "main ");
    EXPECT_EQ(child_rules(sequence), (std::vector<std::string>{"legacy_header_name", "sequence_inner",
                                                               "sequence_inner", "sequence_inner"}));
    const ParseNode track = only_child(*std::next(sequence.children().begin(), 2));
    EXPECT_EQ(child_rules(track), (std::vector<std::string>{"legacy_header_name", "track_inner", "track_inner",
                                                            "track_inner"}));
    EXPECT_TRUE(track.text().starts_with("track V1 {"));
    EXPECT_TRUE(track.text().ends_with("}"));

    const ParseNode caption = statements[5];
    EXPECT_EQ(child_rules(caption), (std::vector<std::string>{"string", "caption_inner", "caption_inner",
                                                              "caption_inner"}));
    const ParseNode styled_entry = only_child(*std::next(caption.children().begin(), 3));
    EXPECT_EQ(child_rules(styled_entry),
              (std::vector<std::string>{"duration", "duration", "string", "caption_entry_style"}));

    // A cut entry without tail items keeps the blanks it skipped looking for
    // them; one with items ends at its last item.
    const ParseNode multicam = statements[6];
    const ParseNode cuts = only_child(*std::next(multicam.children().begin(), 2));
    ASSERT_EQ(cuts.rule(), Rule::cuts_block);
    const ParseNode first_cut = *cuts.first_child();
    EXPECT_EQ(first_cut.text(), "[0s -> 4s] cam_a\n        ");
    const ParseNode second_cut = *std::next(cuts.children().begin());
    EXPECT_EQ(child_rules(second_cut),
              (std::vector<std::string>{"duration", "duration", "ident", "property", "cut_effect"}));
    EXPECT_TRUE(second_cut.text().ends_with("blur { radius: 10 }"));
}

TEST(GrammarNodes, AtomicValuesHaveNoChildrenAndSilentRulesNoNode) {
    auto value = run_grammar(Rule::prop_value, "-12.5%");
    ASSERT_TRUE(value);
    EXPECT_EQ(describe(*value), "prop_value@0..6(percentage@0..6)");

    // color_scalar makes no node: its alternative stands directly in tone.
    auto tone = run_grammar(Rule::tone_block, "tone { whites: 10 blacks { keyframes { [0s] 1 } } }");
    ASSERT_TRUE(tone);
    EXPECT_EQ(child_rules(*tone->first_root()),
              (std::vector<std::string>{"property", "color_animated_property"}));

    // Started from a silent rule, the run's outermost nodes are its inner ones.
    auto scalar = run_grammar(Rule::color_scalar, "a: 1");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(describe(*scalar), "property@0..4(ident@0..1 prop_value@3..4(number@3..4))");
}

TEST(GrammarNodes, RunsNeedNotReachTheEnd) {
    auto property = run_grammar(Rule::property, "x: trueish");
    ASSERT_TRUE(property);
    EXPECT_EQ(property->matched_end(), 7u);
    EXPECT_FALSE(run_grammar(Rule::file, "project {} }"));
}

// Without blanks a document makes about a node a byte, more than the run
// sets room aside for: the node array grows while alternatives are still
// being cut back, and every node far into the text keeps its own range.
TEST(GrammarNodes, DenseLongTextKeepsEveryRange) {
    std::string text = "keyframes{";
    std::vector<std::size_t> starts;
    for (int i = 0; i < 20'000; ++i) {
        starts.push_back(text.size());
        text += "[" + std::to_string(i) + "s]" + std::to_string(i % 7);
    }
    text += "}";
    auto tree = run_grammar(Rule::keyframes_block, text);
    ASSERT_TRUE(tree);
    ASSERT_GT(tree->node_count(), text.size() / 4);
    const ParseNode block = *tree->first_root();
    EXPECT_EQ(block.end(), text.size());
    std::size_t index = 0;
    for (const ParseNode entry : block.children()) {
        ASSERT_LT(index, starts.size());
        const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : text.size() - 1;
        EXPECT_EQ(entry.start(), starts[index]);
        EXPECT_EQ(entry.end(), end);
        ASSERT_EQ(child_rules(entry), (std::vector<std::string>{"duration", "keyframe_value"}));
        ++index;
    }
    EXPECT_EQ(index, starts.size());
}

TEST(GrammarNodes, MalformedUtf8IsNoCharacter) {
    EXPECT_FALSE(run_grammar(Rule::file, "asset a { s: \"\xC3\" }"));
    EXPECT_FALSE(run_grammar(Rule::file, "asset a { s: \"\xED\xA0\x80\" }"));  // a surrogate
    EXPECT_TRUE(run_grammar(Rule::file, "asset a { s: \"\xF0\x9F\x8E\xAC\" }"));
}

}  // namespace
}  // namespace taviklang::parser
