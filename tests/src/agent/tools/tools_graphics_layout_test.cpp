// The layout check's sampling, the persistence rule that keeps a fault seen
// in one frame mid-move out, and how the list is attached to a tool result.
// The whole check on real pages is in graphic_page_checks_engine_test.cpp.

#include "agent/tools/tools_graphics_layout.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools::tools_graphics_layout {
namespace {

using Json = nlohmann::json;

TEST(LayoutSampleTimes, CentresOfAtMostFortySlices) {
    const auto one = sample_times(1);
    ASSERT_EQ(one.size(), 20u);
    EXPECT_DOUBLE_EQ(one.front(), 0.025);
    EXPECT_DOUBLE_EQ(one[1], 0.075);
    EXPECT_DOUBLE_EQ(one.back(), 0.975);
    const auto ten = sample_times(10);
    ASSERT_EQ(ten.size(), 40u);
    EXPECT_DOUBLE_EQ(ten.front(), 0.125);
    EXPECT_DOUBLE_EQ(ten[1] - ten[0], 0.25);
    EXPECT_EQ(sample_times(0), (std::vector<double>{0, 0}));
    EXPECT_EQ(sample_times(0.1).size(), 2u);
    EXPECT_EQ(sample_times(0.15).size(), 3u);
    EXPECT_EQ(sample_times(2).size(), 40u);
    EXPECT_EQ(sample_times(600).size(), 40u);
    // A length that is no number is sampled as an empty graphic.
    EXPECT_EQ(sample_times(std::nan("")), (std::vector<double>{0, 0}));
    EXPECT_EQ(sample_times(-3), (std::vector<double>{0, 0}));
}

Json overlap(std::string text, Json at = nullptr, Json node = nullptr) {
    Json issue{{"kind", "overlap"}, {"text", std::move(text)}, {"detail", "with the subtitle"}};
    if (!at.is_null()) issue["at"] = std::move(at);
    if (!node.is_null()) issue["node"] = std::move(node);
    return issue;
}

// Samples 0.25 s apart from 0.125 s; `seen` holds the sample indexes that
// show `issue` (and `also` the ones that show `other`).
std::vector<AuditSample> samples_with(std::size_t count, const std::vector<std::pair<std::size_t, Json>>& seen) {
    std::vector<AuditSample> samples;
    for (std::size_t i = 0; i < count; ++i) samples.push_back({0.125 + 0.25 * double(i), {}});
    for (const auto& [index, issue] : seen) samples[index].issues.push_back(issue);
    return samples;
}

TEST(LayoutPersistence, AnIssueCountsOnceItLastsToTheNextSample) {
    const Json title = overlap("Title", Json::array({10, 10, 50, 20}), 3);
    // Seen in samples 3 and 4, gone, seen again in 10 and 11: once, at 3.
    const auto found = persistent_issues(samples_with(12, {{3, title}, {4, title}, {10, title}, {11, title}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0],
              (Json{{"kind", "overlap"}, {"text", "Title"}, {"detail", "with the subtitle"}, {"at_sec", 0.88}}));

    // In one sample only (a frame mid-move), or with a single sample: none.
    EXPECT_TRUE(persistent_issues(samples_with(12, {{3, title}, {5, title}})).empty());
    EXPECT_TRUE(persistent_issues(samples_with(1, {{0, title}})).empty());
    EXPECT_TRUE(persistent_issues({}).empty());
}

TEST(LayoutPersistence, SameKindElementAndPlace) {
    struct Row {
        const char* name;
        Json first;
        Json second;
        bool same;
    };
    const std::vector<Row> rows{
        {"boxes within 4 px", overlap("A", Json::array({10, 10, 50, 20})), overlap("A", Json::array({13, 12, 54, 24})),
         true},
        {"a corner 5 px away", overlap("A", Json::array({10, 10, 50, 20})), overlap("A", Json::array({15, 10, 50, 20})),
         false},
        {"boxes of different lengths", overlap("A", Json::array({10, 10})), overlap("A", Json::array({10, 10, 50, 20})),
         false},
        {"a fraction makes the place unknown", overlap("A", Json::array({10.5, 10})),
         overlap("A", Json::array({90, 90})), true},
        {"a box on one side only", overlap("A", Json::array({10, 10})), overlap("A"), true},
        {"other nodes, same text", overlap("A", nullptr, "title"), overlap("A", nullptr, "subtitle"), false},
        {"same node, other texts", overlap("A", nullptr, 4), overlap("B", nullptr, 4), true},
        {"nodes of two types: by text", overlap("A", nullptr, "4"), overlap("A", nullptr, 4), true},
        {"nodes of two types, other texts", overlap("A", nullptr, "4"), overlap("B", nullptr, 4), false},
        {"a node on one side only: by text", overlap("A", nullptr, 4), overlap("A"), true},
        {"other kinds", overlap("A"), Json{{"kind", "cut-off"}, {"text", "A"}}, false},
        {"no kind on either side", Json{{"text", "A"}}, Json{{"text", "A"}}, true},
        {"a kind on one side only", Json{{"text", "A"}}, Json{{"kind", "overlap"}, {"text", "A"}}, false},
        {"no text on either side", Json{{"kind", "small"}}, Json{{"kind", "small"}}, true},
        {"a text on one side only", Json{{"kind", "small"}}, Json{{"kind", "small"}, {"text", "A"}}, false},
    };
    for (const Row& row : rows) {
        const auto found = persistent_issues(samples_with(2, {{0, row.first}, {1, row.second}}));
        EXPECT_EQ(found.size(), row.same ? 1u : 0u) << row.name;
    }
}

TEST(LayoutPersistence, RecordsKeepTheirKeysLessPlaceAndNodeInOrder) {
    const Json cut{{"kind", "cut-off"}, {"text", "B"}, {"at", {0, 0}}, {"node", 7}, {"value", 3}};
    const Json moved = overlap("A", Json::array({100, 10}), 2);
    // The overlap moves on after sample 2 (a new place) but is the same
    // element: it is recorded once, at its first lasting sample.
    const auto found = persistent_issues(samples_with(5, {{0, cut},
                                                          {1, cut},
                                                          {1, overlap("A", Json::array({10, 10}), 2)},
                                                          {2, overlap("A", Json::array({11, 10}), 2)},
                                                          {3, moved},
                                                          {4, moved}}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Json{{"kind", "cut-off"}, {"text", "B"}, {"value", 3}, {"at_sec", 0.13}}));
    EXPECT_EQ(found[1]["text"], "A");
    EXPECT_EQ(found[1]["at_sec"], 0.38);
    for (const Json& record : found) {
        EXPECT_FALSE(record.contains("at"));
        EXPECT_FALSE(record.contains("node"));
    }
}

TEST(LayoutAttach, OnlyAListWithIssues) {
    Json result{{"name", "Title"}};
    attach(result, std::nullopt);
    attach(result, std::vector<Json>{});
    EXPECT_EQ(result, (Json{{"name", "Title"}}));
    attach(result, std::vector<Json>{overlap("A")});
    EXPECT_EQ(result["layout_issues"], Json::array({overlap("A")}));
    EXPECT_EQ(result["layout_note"],
              "a viewer reads these as broken: fix each with update_graphic, then preview again");
}

TEST(LayoutIssues, NoneWithoutAnEngine) {
    test::ScratchDir dir("layout-issues-no-engine");
    test::write_text(dir.path() / "g.html", R"(<div data-composition-id="x" data-duration="1"></div>)");
    EXPECT_EQ(layout_issues(dir.path() / "g.html", 1), std::nullopt);
    auto auditing = tools_graphics::audit_layout(dir.path() / "g.html", 1);
    EXPECT_EQ(runtime::block_on(std::move(auditing)), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_layout
