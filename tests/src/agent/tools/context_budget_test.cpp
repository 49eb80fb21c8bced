// The project text cut to the model's budget: whole when it fits, then the
// open sequence, then the widest window around the focus that fits, then
// the clips nearest the focus, each cut text with its two header lines.

#include "agent/tools/context_budget.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "../bench/generated_workspace.hpp"
#include "types/caption/document.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"

namespace tavik::commands::agent_tools::context_budget {
namespace {

const std::string kHintLine = "// " + std::string(kReadingHint) + "\n";

const types::ProjectState& ten_thousand_clips() {
    static const types::ProjectState project = tavik_bench::generated_project("/budget", tavik_bench::kSmall);
    return project;
}

std::string header_of(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ContextBudget, AProjectAtTheBudgetIsWholeAndOneByteMoreIsCut) {
    auto project_with = [](std::size_t padding) {
        types::ProjectState project = tavik_bench::generated_project("/budget", 40, 1);
        types::Sequence other = project.sequences[0];
        other.id = tavik_bench::numbered(9, 1);
        other.name = "Other" + std::string(padding, 'x');
        other.tracks.resize(1);
        other.tracks[0].id = tavik_bench::numbered(9, 2);
        other.tracks[0].clips.clear();
        project.sequences.push_back(std::move(other));
        return project;
    };
    auto base = project_source(project_with(0));
    ASSERT_TRUE(base) << base.error().to_string();
    ASSERT_LT(base->size(), kBudgetBytes);
    const std::size_t padding = kBudgetBytes - base->size();
    const types::ProjectState at_budget = project_with(padding);
    ASSERT_EQ(project_source(at_budget)->size(), kBudgetBytes);
    EXPECT_EQ(budgeted_project_source(at_budget, 0), project_source(at_budget));

    const types::ProjectState over = project_with(padding + 1);
    auto cut = budgeted_project_source(over, 0);
    ASSERT_TRUE(cut) << cut.error().to_string();
    const std::string expected_header =
        "// context budget: showing sequence \"Scene 0\" \u2014 40 of 40 active clips; 160 of 200 assets omitted; "
        "1 other sequences omitted.\n" +
        kHintLine;
    ASSERT_EQ(cut->substr(0, expected_header.size()), expected_header);
    EXPECT_EQ(cut->substr(expected_header.size()), print_reduced_project(reduce(over, 0, {}, {}, true).project));
    EXPECT_EQ(cut->find("Otherxxx"), std::string::npos);
}

TEST(ContextBudget, TenThousandClipsShowTheWidestWindowThatFits) {
    const types::ProjectState& project = ten_thousand_clips();
    ASSERT_GT(project_source(project)->size(), kBudgetBytes);
    auto text = budgeted_project_source(project, 50);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_LE(text->size(), kBudgetBytes);
    std::smatch match;
    const std::string header = header_of(*text);
    ASSERT_TRUE(std::regex_match(header, match,
                                 std::regex("// context budget: showing sequence \"Scene 0\" \u2014 (\\d+) of 1000 "
                                            "active clips within (-?[0-9.]+)s-([0-9.]+)s \\(focus 50\\.0s\\); "
                                            "(\\d+) of 200 assets omitted; 9 other sequences omitted\\.")))
        << header;
    EXPECT_EQ(text->substr(header.size() + 1, kHintLine.size()), kHintLine);
    const double start = std::stod(match[2]);
    const double end = std::stod(match[3]);
    const double half = (end - start) / 2;
    EXPECT_EQ(50 - half, start);
    // Each lane plays one clip a second: the window holds 2 * half + 2
    // clips a lane, five lanes.
    EXPECT_EQ(std::stoul(match[1]), static_cast<unsigned long>(5 * (2 * half + 2)));
    auto wider = render_window(project, 0, 50, half * 2);
    ASSERT_TRUE(wider);
    EXPECT_GT(wider->size(), kBudgetBytes);
    EXPECT_EQ(*text, *render_window(project, 0, 50, half));
}

TEST(ContextBudget, TheLastResortKeepsTheClipsNearestTheFocus) {
    const types::ProjectState& project = ten_thousand_clips();
    auto one_second = render_window(project, 0, 10, 1);
    ASSERT_TRUE(one_second);
    // One byte short of the one-second window: only part of its 20 clips.
    auto text = budgeted_project_source(project, 10, one_second->size() - 1);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_LT(text->size(), one_second->size());
    std::smatch match;
    const std::string header = header_of(*text);
    ASSERT_TRUE(std::regex_match(header, match,
                                 std::regex("// context budget: showing sequence \"Scene 0\" \u2014 (\\d+) of 1000 "
                                            "active clips within 9\\.0s-11\\.0s \\(focus 10\\.0s\\); .*")))
        << header;
    const std::size_t shown = std::stoul(match[1]);
    EXPECT_GE(shown, 10u);
    EXPECT_LT(shown, 20u);
    // Nearest first: the clips spanning the focus (9-10 s, then 10-11 s, on
    // every lane), then those a second away (8-9 s, then 11-12 s).
    std::vector<ClipKey> priority;
    for (std::size_t c : {9u, 10u, 8u, 11u}) {
        for (std::size_t lane = 0; lane < 5; ++lane) priority.push_back({lane, c});
    }
    const std::set<ClipKey> nearest(priority.begin(), priority.begin() + static_cast<std::ptrdiff_t>(shown));
    const Window window{9, 11, 10};
    EXPECT_EQ(text, render_reduced(reduce(project, 0, window, nearest, false), 200, 10, window));

    auto nothing = budgeted_project_source(project, 10, 100);
    ASSERT_TRUE(nothing);
    const std::string bare_header =
        "// context budget: 0 of 1000 active clips shown; all 200 assets omitted; all 10 sequences omitted; 0 active "
        "caption documents omitted.\n" +
        kHintLine;
    ASSERT_EQ(nothing->substr(0, bare_header.size()), bare_header);
    types::ProjectState outer;
    outer.project_info = project.project_info;
    outer.project_settings = project.project_settings;
    EXPECT_EQ(nothing->substr(bare_header.size()), print_reduced_project(outer));
}

TEST(ContextBudget, WithoutSequencesOnlyTheOuterProjectIsShown) {
    types::ProjectState project = tavik_bench::generated_project("/budget", 40, 1);
    project.sequences.clear();
    project.active_sequence_id.reset();
    const std::size_t whole = project_source(project)->size();
    auto text = budgeted_project_source(project, 0, whole - 1);
    ASSERT_TRUE(text);
    types::ProjectState outer;
    outer.project_info = project.project_info;
    outer.project_settings = project.project_settings;
    EXPECT_EQ(*text, "// context budget: no sequence is open; all 200 assets omitted.\n" + kHintLine +
                         *print_reduced_project(outer));
}

TEST(ContextBudget, ReducingFollowsNestedClipsAndKeepsClipsTouchingTheWindow) {
    types::ProjectState project = tavik_bench::generated_project("/budget", 10, 1);
    types::Sequence nested_target = project.sequences[0];
    nested_target.id = tavik_bench::numbered(9, 10);
    nested_target.name = "Reached";
    types::Sequence unreached = nested_target;
    unreached.id = tavik_bench::numbered(9, 11);
    unreached.name = "Unreached";
    auto nested_clip = [](unsigned n, const utils::Uuid& target, std::int64_t at) {
        types::clip::NestedClip clip;
        clip.id = tavik_bench::numbered(8, n);
        clip.sequence_ref = target;
        clip.timeline_in = types::Time{at, 1};
        clip.timeline_out = types::Time{at + 1, 1};
        return types::clip::ClipItem(std::move(clip));
    };
    const utils::Uuid missing = tavik_bench::numbered(9, 99);
    nested_target.tracks[0].clips.push_back(nested_clip(1, missing, 50));
    types::Sequence& chosen = project.sequences[0];
    chosen.tracks[0].clips.push_back(nested_clip(2, nested_target.id, 2));
    chosen.tracks[0].clips.push_back(nested_clip(3, missing, 2));
    types::caption::CaptionDocument captions;
    captions.id = tavik_bench::numbered(7, 1);
    chosen.caption_documents.push_back(captions);
    project.sequences.push_back(unreached);
    project.sequences.push_back(nested_target);
    project.active_sequence_id.reset();

    const Reduced all = reduce(project, 0, std::nullopt, std::nullopt, true);
    EXPECT_EQ(all.clips_total, 12u);
    EXPECT_EQ(all.clips_shown, 11u);
    ASSERT_EQ(all.project.sequences.size(), 2u);
    EXPECT_EQ(all.project.sequences[1].name, "Reached");
    EXPECT_EQ(all.project.sequences[1].tracks[0].clips.size(), 2u);  // its dangling clip dropped
    EXPECT_EQ(all.project.sequences[0].caption_documents.size(), 1u);
    EXPECT_EQ(all.project.media_items.size(), 10u);

    // Lane 0 plays 0-1 and 1-2 s, the nested clip 2-3 s: a window from 2 s
    // keeps the clip ending there.
    const Reduced windowed = reduce(project, 0, Window{2, 4, 3}, std::nullopt, false);
    EXPECT_EQ(windowed.captions_omitted, 1u);
    EXPECT_TRUE(windowed.project.sequences[0].caption_documents.empty());
    std::size_t lane_zero = windowed.project.sequences[0].tracks[0].clips.size();
    EXPECT_EQ(lane_zero, 2u);
    const Reduced keyed = reduce(project, 0, std::nullopt, std::set<ClipKey>{{0, 0}}, true);
    EXPECT_EQ(keyed.clips_shown, 1u);
    EXPECT_EQ(keyed.project.sequences.size(), 1u);

    // Without an active sequence the first one is shown.
    auto text = budgeted_project_source(project, 0, project_source(project)->size() - 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(header_of(*text).rfind("// context budget: showing sequence \"Scene 0\" \u2014 11 of 12 active clips; ", 0),
              0u)
        << header_of(*text);
}

TEST(ContextBudget, TheHeaderNameIsCleaned) {
    EXPECT_EQ(header_sequence_name("Cut \"A\"\tv2\x7f"), "Cut 'A' v2 ");
    EXPECT_EQ(header_sequence_name("\xC2\x85x"), " x");  // a C1 control character
    EXPECT_EQ(header_sequence_name(std::string(100, 'n')), std::string(80, 'n'));
    EXPECT_EQ(header_sequence_name(std::string(79, 'n') + "\xC3\xA9\xC3\xA9"), std::string(79, 'n') + "\xC3\xA9");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::context_budget
