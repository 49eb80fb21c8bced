// The three-way merge of an agent's project rewrite with the user's unsaved
// edits: the rule table case by case, and the identities over generated
// project trees.

#include "agent/tools/file_merge.hpp"

#include <random>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::file_merge {
namespace {

using nlohmann::json;

std::string conflict_at(const std::string& path) {
    return "Agent tool rejected: file edit conflicts with unsaved changes at " + path +
           "; save or resolve the changes, then reread and propose again";
}

json clip(const std::string& id, const std::string& name, double volume) {
    return {{"id", id}, {"name", name}, {"volume", volume}};
}

json project_of(json clips) {
    return {{"name", "Film"}, {"sequences", json::array({{{"id", "s1"}, {"clips", std::move(clips)}}})}};
}

std::string outcome(const json& base, const json& edited, const json& current) {
    auto merged = merge(base, edited, current);
    return merged ? merged->dump() : merged.error().to_string();
}

TEST(FileMerge, BothSidesChangesSurviveUnlessTheyClash) {
    const json base = project_of({clip("a", "A", 1), clip("b", "B", 1)});
    const json renamed = project_of({clip("a", "Intro", 1), clip("b", "B", 1)});
    const json louder = project_of({clip("a", "A", 1), clip("b", "B", 0.5)});
    const json both = project_of({clip("a", "Intro", 1), clip("b", "B", 0.5)});
    EXPECT_EQ(outcome(base, renamed, louder), both.dump());
    EXPECT_EQ(outcome(base, renamed, renamed), renamed.dump());
    EXPECT_EQ(outcome(base, renamed, project_of({clip("a", "Opening", 1), clip("b", "B", 1)})),
              conflict_at("project.sequences[s1].clips[a].name"));

    // A key the agent deleted is gone; one the user changed meanwhile clashes.
    json without = base;
    without.erase("name");
    json retitled = base;
    retitled["name"] = "Short";
    EXPECT_FALSE(json::parse(outcome(base, without, louder)).contains("name"));
    EXPECT_EQ(outcome(base, without, retitled), conflict_at("project.name"));
    EXPECT_EQ(outcome(base, retitled, without), conflict_at("project.name"));

    // A reorder on one side and an edit on the other are both kept.
    const json reordered = project_of({clip("b", "B", 1), clip("a", "A", 1)});
    EXPECT_EQ(outcome(base, reordered, renamed), project_of({clip("b", "B", 1), clip("a", "Intro", 1)}).dump());
    EXPECT_EQ(outcome(base, renamed, reordered), project_of({clip("b", "B", 1), clip("a", "Intro", 1)}).dump());
    // Different additions to one array clash at the array.
    EXPECT_EQ(outcome(base, project_of({clip("a", "A", 1), clip("b", "B", 1), clip("c", "C", 1)}),
                      project_of({clip("a", "A", 1), clip("b", "B", 1), clip("d", "D", 1)})),
              conflict_at("project.sequences[s1].clips"));
    // Two equal additions agree; two different added objects do not merge.
    json added = base;
    added["notes"] = {{"x", 1}};
    json other = base;
    other["notes"] = {{"y", 2}};
    EXPECT_EQ(outcome(base, added, added), added.dump());
    EXPECT_EQ(outcome(base, added, other), conflict_at("project.notes"));
}

TEST(FileMerge, ArraysWithoutIdsMergeOnlyWhenOneSideKeptThem) {
    const json base = {{"tags", {1, 2}}, {"clips", json::array({{{"id", "a"}}, {{"id", "a"}}})}};
    json edited = base;
    edited["tags"] = {1, 2, 3};
    json current = base;
    current["tags"] = {0, 1, 2};
    EXPECT_EQ(outcome(base, edited, current), conflict_at("project.tags"));
    EXPECT_EQ(outcome(base, edited, base), edited.dump());
    // Two elements sharing an id clash as soon as both sides changed them.
    json e2 = base;
    e2["clips"][0]["n"] = 1;
    json c2 = base;
    c2["clips"][1]["m"] = 2;
    EXPECT_EQ(outcome(base, e2, base), e2.dump());
    EXPECT_EQ(outcome(base, e2, c2), conflict_at("project.clips"));
    EXPECT_FALSE(indexed(json::array({{{"id", 5}}}), "p"));
    // A whole project removed is refused at its root.
    EXPECT_EQ(merge_value(&base, nullptr, &base, "project")->has_value(), false);
}

// Random project trees: merge(b, e, b) = e and merge(b, b, c) = c.
TEST(FileMerge, ASideThatKeptTheBaseAlwaysYields) {
    std::mt19937 random(7);
    const auto tree = [&](int clips) {
        json list = json::array();
        for (int i = 0; i < clips; ++i) {
            list.push_back({{"id", "c" + std::to_string(i)},
                            {"start", static_cast<int>(random() % 1000)},
                            {"effects", json::array({{{"id", "e" + std::to_string(i)}, {"kind", "blur"}}})},
                            {"tags", {static_cast<int>(random() % 5)}}});
        }
        return project_of(std::move(list));
    };
    for (int round = 0; round < 20; ++round) {
        const json b = tree(1 + round);
        const json e = tree(1 + static_cast<int>(random() % 25));
        EXPECT_EQ(*merge(b, e, b), e);
        EXPECT_EQ(*merge(b, b, e), e);
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::file_merge
