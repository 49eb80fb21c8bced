// The three-way merge, case by case: what each side's edit keeps, where
// scalar fields are taken whole, how collections order and drop items.

#include "persistence/sync/project_sync_merge.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::project::project_sync_merge {
namespace {

using Json = nlohmann::json;
constexpr auto L = MergeSide::Local;
constexpr auto R = MergeSide::Remote;

struct Case {
    const char* name;
    std::optional<Json> base;
    Json local;
    Json remote;
    MergeSide later;
    Json expected;
};

std::optional<Json> none() { return std::nullopt; }

TEST(ProjectSyncMerge, Cases) {
    const Json a = {{"id", "A"}, {"v", 1}};
    const Json b = {{"id", "B"}, {"v", 1}};
    const Json c = {{"id", "C"}, {"v", 1}};
    const Case cases[] = {
        {"one side changed a field", Json{{"a", 1}}, {{"a", 2}}, {{"a", 1}}, R, {{"a", 2}}},
        {"both changed it, the later side wins", Json{{"a", 1}}, {{"a", 2}}, {{"a", 3}}, R, {{"a", 3}}},
        {"both changed it, local later", Json{{"a", 1}}, {{"a", 2}}, {{"a", 3}}, L, {{"a", 2}}},
        {"an entity's scalars are taken whole from the later side",
         Json{{"id", 1}, {"x", 0}, {"y", 0}},
         {{"id", 1}, {"x", 1}, {"y", 0}},
         {{"id", 1}, {"x", 0}, {"y", 1}},
         R,
         {{"id", 1}, {"x", 0}, {"y", 1}}},
        {"a container keeps both sides' edits of different keys",
         Json{{"x", 0}, {"y", 0}},
         {{"x", 1}, {"y", 0}},
         {{"x", 0}, {"y", 1}},
         R,
         {{"x", 1}, {"y", 1}}},
        {"removed remotely, unchanged locally", Json{{"k", 1}, {"z", 0}}, {{"k", 1}, {"z", 1}}, {{"z", 0}}, L,
         {{"z", 1}}},
        {"removed remotely, changed locally, local later", Json{{"k", 1}, {"z", 0}}, {{"k", 2}, {"z", 0}},
         {{"z", 1}}, L, {{"k", 2}, {"z", 1}}},
        {"removed remotely, changed locally, remote later", Json{{"k", 1}, {"z", 0}}, {{"k", 2}, {"z", 0}},
         {{"z", 1}}, R, {{"z", 1}}},
        {"keys only the base has are dropped", Json{{"gone", 1}, {"a", 0}}, {{"a", 1}}, {{"a", 0}, {"b", 1}}, R,
         {{"a", 1}, {"b", 1}}},
        {"a collection item added on each side keeps its place", Json::array({a}), Json::array({a, b}),
         Json::array({a, c}), R, Json::array({a, b, c})},
        {"items before any shared item go to the front", Json::array({a}), Json::array({b, a}), Json::array({a, c}),
         R, Json::array({b, a, c})},
        {"an item removed remotely and unchanged locally is dropped", Json::array({a, b}), Json::array({a, b, c}),
         Json::array({a}), R, Json::array({a, c})},
        {"strings are no collection: the later array wins", Json::array({"x"}), Json::array({"x", "l"}),
         Json::array({"x", "r"}), R, Json::array({"x", "r"})},
        {"repeated ids are no collection", none(), Json::array({a, a}), Json::array({b}), L, Json::array({a, a})},
        {"a numeric id is no collection", none(), Json::array({{{"id", 1}, {"pageId", "p"}}}),
         Json::array({{{"id", 2}, {"pageId", "q"}}}), R, Json::array({{{"id", 2}, {"pageId", "q"}}})},
        {"different identities: the later whole object", none(), {{"id", 1}, {"x", 1}}, {{"id", 2}, {"y", 1}}, L,
         {{"id", 1}, {"x", 1}}},
        {"one identity only: the later whole object", none(), {{"id", 1}, {"x", 1}}, {{"x", 2}}, R, {{"x", 2}}},
        {"pageId matches when there is no id", none(),
         {{"pageId", "p"}, {"kids", Json::array({a})}},
         {{"pageId", "p"}, {"kids", Json::array({b})}},
         R,
         {{"pageId", "p"}, {"kids", Json::array({a, b})}}},
        {"id wins over pageId", none(), {{"id", "x"}, {"pageId", "p"}, {"v", 1}}, {{"id", "x"}, {"pageId", "q"}, {"v", 1}},
         L, {{"id", "x"}, {"pageId", "p"}, {"v", 1}}},
        {"without a base, collections merge to the union", none(),
         Json::array({{{"id", "A"}, {"m", {{"l", 1}}}}, b}),
         Json::array({{{"id", "A"}, {"m", {{"r", 1}}}}, c}),
         R,
         Json::array({{{"id", "A"}, {"m", {{"l", 1}, {"r", 1}}}}, b, c})},
        {"nested containers of an entity merge while its scalars do not",
         Json{{"id", "E"}, {"name", "a"}, {"style", {{"x", 0}, {"y", 0}}}},
         {{"id", "E"}, {"name", "b"}, {"style", {{"x", 1}, {"y", 0}}}},
         {{"id", "E"}, {"name", "a"}, {"style", {{"x", 0}, {"y", 1}}}},
         R,
         {{"id", "E"}, {"name", "b"}, {"style", {{"x", 1}, {"y", 1}}}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(merge(row.base, row.local, row.remote, row.later), row.expected);
    }
}

TEST(ProjectSyncMerge, EqualSidesAnswerThemselvesWhateverTheBase) {
    const Json values[] = {Json(nullptr), Json(3), Json::array({1, 2}), Json{{"id", "A"}, {"x", Json::array()}}};
    for (const Json& x : values) {
        for (const Json& base : values) {
            EXPECT_EQ(merge(base, x, x, MergeSide::Remote), x);
            EXPECT_EQ(merge(std::nullopt, x, x, MergeSide::Local), x);
        }
    }
}

TEST(ProjectSyncMerge, CollectionRule) {
    EXPECT_TRUE(is_collection(Json::array()));
    EXPECT_TRUE(is_collection(Json::array({{{"pageId", "p"}}, {{"id", "q"}}})));
    EXPECT_FALSE(is_collection(Json::array({{{"id", 1}, {"pageId", "p"}}})));
    EXPECT_FALSE(is_collection(Json::array({{{"id", "a"}}, {{"pageId", "a"}}})));
    EXPECT_FALSE(is_collection(Json::array({{{"name", "a"}}})));
    EXPECT_FALSE(is_collection(Json::object()));
    EXPECT_EQ(to_string(MergeSide::Local), "Local");
    EXPECT_EQ(to_string(MergeSide::Remote), "Remote");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_merge
