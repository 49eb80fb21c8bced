// What holds for every tree: the linter never fails and never changes its
// input, over the printer's random trees and the edited golden texts that
// still read; the overlap sweep finds exactly the pairs that comparing
// every pair finds; and the findings that carry spans point at their node.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/linter.hpp"
#include "taviklang/linter/overlap.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/golden_cases.hpp"
#include "taviklang/printer/printer.hpp"
#include "taviklang/printer/tree_generator.hpp"

namespace taviklang::linter {
namespace {

// A finding must be whole: a known level and a message with no placeholder
// left unfilled.
void expect_well_formed(const std::vector<Diagnostic>& found) {
    for (const Diagnostic& d : found) {
        EXPECT_TRUE(d.level == Severity::Error || d.level == Severity::Warning || d.level == Severity::Info);
        EXPECT_FALSE(d.message.empty());
        EXPECT_EQ(d.message.find("{:."), std::string::npos) << d.message;
    }
}

TEST(LintProperty, GeneratedTreesLintWithoutFailingOrChanging) {
    printer::generator::TreeGenerator generate(20261218);
    std::size_t findings = 0;
    for (int round = 0; round < 300; ++round) {
        const ast::TavikFile tree = generate.file();
        const ast::TavikFile before = tree;
        const std::vector<Diagnostic> found = lint(tree);
        ASSERT_TRUE(tree == before) << "round " << round;
        expect_well_formed(found);
        // Pure: the same tree gives the same list.
        ASSERT_EQ(lint(tree), found) << "round " << round;
        findings += found.size();
    }
    EXPECT_GT(findings, 300u);
}

TEST(LintProperty, EditedGoldenTextsThatReadLintWithoutFailing) {
    std::vector<std::string> corpus;
    for (const printer::GoldenCase& c : printer::load_cases()) {
        corpus.push_back(c.input);
        if (!c.expected.starts_with("error: ")) corpus.push_back(c.expected);
    }
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(11);
    const std::string interesting = "{}[]:@\"\\/%-.,\n 0123456789sf";
    int trees = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = corpus[rng() % corpus.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = static_cast<char>(rng() % 2 ? interesting[rng() % interesting.size()] : rng()); break;
                case 1: text.erase(at, 1 + rng() % 8); break;
                default: text.insert(at, 1, interesting[rng() % interesting.size()]); break;
            }
        }
        auto file = parser::parse(text);
        if (!file) continue;
        ++trees;
        expect_well_formed(lint(*file));
    }
    EXPECT_GT(trees, 100);
}

std::vector<std::pair<std::size_t, std::size_t>> every_pair(const std::vector<Interval>& v) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < v.size(); ++i) {
        for (std::size_t j = i + 1; j < v.size(); ++j) {
            if (v[j].start < v[i].end && v[i].start < v[j].end) pairs.emplace_back(i, j);
        }
    }
    return pairs;
}

TEST(LintProperty, OverlapSweepFindsThePairsOfTheDirectComparison) {
    std::mt19937 rng(5);
    const double specials[] = {0.0, -0.0, 1.0, 2.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int round = 0; round < 2000; ++round) {
        std::vector<Interval> v(rng() % 12);
        for (Interval& interval : v) {
            // Small whole numbers make ties, touching ends, empty and
            // reversed intervals common; now and then a special value.
            auto pick = [&] { return rng() % 10 == 0 ? specials[rng() % 7] : static_cast<double>(rng() % 8) - 2; };
            interval.start = pick();
            interval.end = rng() % 4 == 0 ? pick() : interval.start + static_cast<double>(rng() % 5);
        }
        ASSERT_EQ(overlapping_pairs(v), every_pair(v)) << "round " << round;
    }
}

TEST(LintProperty, SpansComeFromMasksAndClipsOnly) {
    const std::string text =
        "asset a {\n    type: video\n    file: \"a.mov\"\n}\n"
        "track V {\n    clip @a {\n        timeline_in: -1s\n        sharpen { amount: 1 }\n        denoise { strength: 1 }\n"
        "        mask { path: [[0, 0]] }\n    }\n}\n";
    auto file = parser::parse(text);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    const ast::ClipNode& clip = std::get<ast::ClipNode>(file->tracks[0].items[0].item);
    ASSERT_TRUE(clip.span && clip.masks[0].span);
    const std::vector<Diagnostic> found = lint(*file);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].span, clip.span);  // timeline coordinates
    EXPECT_EQ(found[1].span, clip.span);  // effect order
    EXPECT_EQ(found[2].span, clip.masks[0].span);
    EXPECT_EQ(text.substr(clip.masks[0].span->start, 4), "mask");

    // Without spans (a tree built in memory) the same findings carry none,
    // and a finding of any other check never carries one.
    ast::TavikFile built = *file;
    auto& built_clip = std::get<ast::ClipNode>(built.tracks[0].items[0].item);
    built_clip.span.reset();
    built_clip.masks[0].span.reset();
    built_clip.opacity = ast::AnimatableValue<double>::fixed(3);
    for (const Diagnostic& d : lint(built)) EXPECT_FALSE(d.span.has_value()) << d.message;
}

// The reader keeps no `nearest` retime (it is the default), so these cases
// exist only in trees built in memory.
TEST(LintProperty, NearestRetimeInMemory) {
    ast::TavikFile file;
    file.assets.push_back(ast::AssetBlock{.name = "a", .file = "a.mov"});
    ast::ClipNode clip;
    clip.asset = "a";
    clip.retime = ast::RetimeMethod::Nearest;
    ast::TrackBlock track;
    track.name = "V";
    track.items.push_back({clip});
    clip.speed = ast::AnimatableValue<double>::fixed(1.0 + 2.220446049250313e-16);
    track.items.push_back({clip});
    clip.speed = ast::AnimatableValue<double>::fixed(1.5);
    track.items.push_back({clip});
    clip.speed = ast::AnimatableValue<double>::animated({{{ast::Duration::from_secs(0), 1.0, {}, {}, {}}}});
    track.items.push_back({clip});
    file.tracks.push_back(track);
    std::vector<std::string> messages;
    for (const Diagnostic& d : lint(file)) messages.push_back(d.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Clip @a: retime without speed change (intentional for motion blur?)",
                                                  "Clip @a: retime without speed change (intentional for motion blur?)"}));
}

}  // namespace
}  // namespace taviklang::linter
