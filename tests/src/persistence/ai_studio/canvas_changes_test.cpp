// The change summary of an AI studio graph save: what it lists, in which
// order, and what it does not see.

#include "persistence/ai_studio/canvas_changes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik::commands::project_ops::canvas_changes {
namespace {

using nlohmann::json;

const json kUpdate = {{"kind", "canvas-snapshot-updated"}};

json tab(std::string id, std::string title, json nodes, json edges = json::array()) {
    return {{"id", std::move(id)}, {"title", std::move(title)}, {"graph", {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}}}};
}

json graph(json tabs) { return {{"tabs", std::move(tabs)}}; }

TEST(CanvasChanges, SummariesOfTypicalSaves) {
    const json node_a = {{"id", "a"}, {"x", 1}};
    const json node_b = {{"id", "b"}, {"x", 2}};
    const json base = graph({tab("t1", "One", {node_a, node_b})});
    struct Case {
        const char* what;
        json previous;
        json next;
        json expected_tabs;
        json expected_nodes;
        json expected_edges;
    };
    const Case cases[] = {
        {"identical graph", base, base, json::array(), json::array(), json::array()},
        {"fresh document: everything created", nullptr,
         graph({tab("t1", "One", {node_a}, {{{"id", "e1"}}})}),
         {{{"action", "created"}, {"tab_id", "t1"}, {"title", "One"}, {"linked_shot_id", nullptr},
           {"linked_shot_ids", json::array()}}},
         {{{"action", "created"}, {"tab_id", "t1"}, {"id", "a"}, {"value", node_a}}},
         {{{"action", "created"}, {"tab_id", "t1"}, {"id", "e1"}, {"value", {{"id", "e1"}}}}}},
        {"reordered nodes: nothing", base, graph({tab("t1", "One", {node_b, node_a})}), json::array(),
         json::array(), json::array()},
        {"moved node: one update with the whole node, integer 1 is not 1.0", base,
         graph({tab("t1", "One", {{{"id", "a"}, {"x", 1.0}}, node_b})}), json::array(),
         {{{"action", "updated"}, {"tab_id", "t1"}, {"id", "a"}, {"value", {{"id", "a"}, {"x", 1.0}}}}},
         json::array()},
        {"deleted node after the created one", base, graph({tab("t1", "One", {node_b, {{"id", "c"}}})}),
         json::array(),
         {{{"action", "created"}, {"tab_id", "t1"}, {"id", "c"}, {"value", {{"id", "c"}}}},
          {{"action", "deleted"}, {"tab_id", "t1"}, {"id", "a"}}},
         json::array()},
        {"linked shots only: renamed with the title unchanged", base,
         graph({[&] {
             json t = tab("t1", "One", {node_a, node_b});
             t["linkedShotIds"] = {"s1", 7, "s2"};
             return t;
         }()}),
         {{{"action", "renamed"}, {"tab_id", "t1"}, {"title", "One"}, {"linked_shot_id", "s1"},
           {"linked_shot_ids", {"s1", "s2"}}}},
         json::array(), json::array()},
        {"a tab that loses its graph is deleted; its nodes are not listed", base,
         graph({{{"id", "t1"}, {"title", "One"}}}), {{{"action", "deleted"}, {"tab_id", "t1"}}}, json::array(),
         json::array()},
        {"two tabs with one id: the later counts", nullptr,
         graph({tab("t1", "First", json::array()), tab("t1", "Second", json::array())}),
         {{{"action", "created"}, {"tab_id", "t1"}, {"title", "Second"}, {"linked_shot_id", nullptr},
           {"linked_shot_ids", json::array()}}},
         json::array(), json::array()},
        {"two nodes with one id: the later is the node", base,
         graph({tab("t1", "One", {node_a, {{"id", "a"}, {"x", 9}}})}), json::array(),
         {{{"action", "updated"}, {"tab_id", "t1"}, {"id", "a"}, {"value", {{"id", "a"}, {"x", 9}}}},
          {{"action", "deleted"}, {"tab_id", "t1"}, {"id", "b"}}},
         json::array()},
        {"keys outside ids, titles and graphs are not seen", base,
         [&] {
             json g = base;
             g["zoom"] = 3;
             g["tabs"][0]["color"] = "red";
             g["tabs"][0]["graph"]["viewport"] = {1, 2};
             g["tabs"][0]["graph"]["nodes"].push_back({{"x", 9}});  // no id
             return g;
         }(),
         json::array(), json::array(), json::array()},
    };
    for (const Case& c : cases) {
        const json summary = semantic_canvas_payload(c.previous, c.next, kUpdate);
        EXPECT_EQ(summary, (json{{"kind", "canvas-changes-applied"},
                                 {"tabs", c.expected_tabs},
                                 {"nodes", c.expected_nodes},
                                 {"edges", c.expected_edges}}))
            << c.what << ": " << summary.dump();
    }
}

TEST(CanvasChanges, TabsFollowInIdOrderAndOnlyRecordsOfChangedEntries) {
    const json previous = graph({tab("b", "B", {{{"id", "n"}}}), tab("z", "Z", json::array())});
    const json next = graph({tab("c", "C", {{{"id", "m"}}}), tab("b", "B2", {{{"id", "n"}}})});
    const json summary = semantic_canvas_payload(previous, next, kUpdate);
    std::vector<std::string> tabs;
    for (const json& record : summary["tabs"]) tabs.push_back(record["action"].get<std::string>() + " " + record["tab_id"].get<std::string>());
    EXPECT_EQ(tabs, (std::vector<std::string>{"renamed b", "created c", "deleted z"}));
    ASSERT_EQ(summary["nodes"].size(), 1u);
    EXPECT_EQ(summary["nodes"][0]["tab_id"], "c");
}

TEST(CanvasChanges, OtherOperationsAreTheirOwnSummary) {
    const json custom = {{"kind", "node-moved"}, {"node", "a"}};
    EXPECT_EQ(semantic_canvas_payload(nullptr, graph(json::array()), custom), custom);
    const json no_kind = {{"what", 1}};
    EXPECT_EQ(semantic_canvas_payload(nullptr, nullptr, no_kind), no_kind);

    struct Case {
        json summary;
        bool nothing;
    };
    const Case cases[] = {
        {{{"kind", "canvas-changes-applied"}, {"tabs", json::array()}, {"nodes", json::array()}, {"edges", json::array()}}, true},
        {{{"kind", "canvas-changes-applied"}, {"tabs", json::array()}, {"nodes", {1}}, {"edges", json::array()}}, false},
        {{{"kind", "canvas-changes-applied"}, {"tabs", json::array()}, {"nodes", json::array()}}, false},
        {custom, false},
        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(changes_nothing(c.summary), c.nothing) << c.summary.dump();
}

}  // namespace
}  // namespace tavik::commands::project_ops::canvas_changes
