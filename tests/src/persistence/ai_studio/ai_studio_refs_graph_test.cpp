// Media sources of an AI Studio graph reconciled with the media bin and the
// window's cached media.

#include "persistence/ai_studio/ai_studio_refs_graph.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

using nlohmann::json;

const std::string kBinId = "11111111-1111-4111-8111-111111111111";
const std::string kCachedId = "22222222-2222-4222-8222-222222222222";
const std::string kStrayId = "33333333-3333-4333-8333-333333333333";

json graph_source_node(json source) { return json{{"kind", "media-source"}, {"data", {{"source", std::move(source)}}}}; }

types::MediaItem bin_item(const std::string& id, const std::string& path) {
    types::MediaItem made;
    made.id = *utils::Uuid::parse(id);
    made.file_path = path;
    made.file_name = path;
    return made;
}

TEST(GraphMediaSources, AreFoundAtAnyDepthOnlyUnderAnObjectDataAndSource) {
    json graph = {{"pages",
                   {{{"nodes",
                      {graph_source_node({{"mediaItemId", "a"}}),
                       {{"kind", "media-source"}, {"data", "text"}},
                       {{"kind", "media-source"}, {"data", {{"source", 3}}}},
                       {{"kind", "other"}, {"data", {{"inner", graph_source_node({{"mediaItemId", "b"}})}}}}}}}}}};
    std::vector<std::string> seen;
    visit_media_sources_mut(graph, [&](json& source) { seen.push_back(source["mediaItemId"]); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// One row per case of the cached reconciliation.
TEST(GraphMediaSources, ReconcileMarksClearsAndRewritesEachCase) {
    struct Case {
        const char* what;
        json source;
        json expected;
    };
    const std::string upper = "11111111-1111-4111-8111-111111111111";
    std::string upper_text = upper;
    for (char& c : upper_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"no id", json::object(), {{"nativeMediaUnavailable", true}, {"isOffline", true}}},
        {"empty id", {{"mediaItemId", ""}}, {{"mediaItemId", ""}, {"nativeMediaUnavailable", true}, {"isOffline", true}}},
        {"in the bin, marks cleared",
         {{"mediaItemId", kBinId}, {"nativeMediaUnavailable", true}, {"isOffline", false}},
         {{"mediaItemId", kBinId}}},
        {"upper-case bin id kept", {{"mediaItemId", upper_text}}, {{"mediaItemId", upper_text}}},
        {"unknown uuid", {{"mediaItemId", kStrayId}}, {{"mediaItemId", kStrayId}, {"nativeMediaUnavailable", true}, {"isOffline", false}}},
        {"not a uuid keeps offline true",
         {{"mediaItemId", "x"}, {"isOffline", true}},
         {{"mediaItemId", "x"}, {"nativeMediaUnavailable", true}, {"isOffline", true}}},
        {"not a uuid writes false", {{"mediaItemId", "x"}}, {{"mediaItemId", "x"}, {"nativeMediaUnavailable", true}, {"isOffline", false}}},
    };
    for (const Case& c : cases) {
        types::ProjectState project;
        project.media_items.push_back(bin_item(kBinId, "/m/a.mov"));
        json graph = graph_source_node(c.source);
        auto result = reconcile_cached_graph_refs(graph, project, {});
        EXPECT_EQ(graph["data"]["source"], c.expected) << c.what;
        EXPECT_EQ(result.graph_changed, c.source != c.expected) << c.what;
        EXPECT_FALSE(result.media_added) << c.what;
    }
}

TEST(GraphMediaSources, ACachedItemIsAddedOnceAndOneWhosePathIsInTheBinIsRewritten) {
    // Cached, not in the bin: appended once, both sources cleared.
    {
        types::ProjectState project;
        std::map<utils::Uuid, types::MediaItem> cached{{*utils::Uuid::parse(kCachedId), bin_item(kCachedId, "/m/c.mov")}};
        json graph = json::array({graph_source_node({{"mediaItemId", kCachedId}, {"nativeMediaUnavailable", true}}),
                                  graph_source_node({{"mediaItemId", kCachedId}})});
        auto result = reconcile_cached_graph_refs(graph, project, cached);
        ASSERT_EQ(project.media_items.size(), 1u);
        EXPECT_TRUE(result.media_added);
        EXPECT_TRUE(result.graph_changed);
        EXPECT_TRUE(result.rewrites.empty());
        EXPECT_EQ(graph[0]["data"]["source"], json({{"mediaItemId", kCachedId}}));
    }
    // Cached under another id than the bin's item of the same file: the
    // source, its frameSourceOf and a non-string-id source's frameSourceOf follow.
    {
        types::ProjectState project;
        project.media_items.push_back(bin_item(kBinId, "/m//a.mov"));
        std::map<utils::Uuid, types::MediaItem> cached{{*utils::Uuid::parse(kCachedId), bin_item(kCachedId, "/m/a.mov")}};
        json graph = json::array({graph_source_node({{"mediaItemId", kCachedId}, {"frameSourceOf", kCachedId}}),
                                  graph_source_node({{"mediaItemId", 7}, {"frameSourceOf", kCachedId}})});
        auto result = reconcile_cached_graph_refs(graph, project, cached);
        EXPECT_EQ(project.media_items.size(), 1u);
        EXPECT_EQ(result.rewrites, (std::unordered_map<std::string, std::string>{{kCachedId, kBinId}}));
        EXPECT_EQ(graph[0]["data"]["source"], json({{"mediaItemId", kBinId}, {"frameSourceOf", kBinId}}));
        EXPECT_EQ(graph[1]["data"]["source"]["frameSourceOf"], kBinId);
    }
}

TEST(GraphMediaSources, AGraphWithoutSourcesOrAlreadyMarkedIsUnchanged) {
    types::ProjectState project;
    json plain = {{"pages", json::array()}, {"title", "x"}};
    const json before = plain;
    auto none = reconcile_cached_graph_refs(plain, project, {});
    EXPECT_EQ(plain, before);
    EXPECT_FALSE(none.graph_changed);
    json marked = graph_source_node({{"mediaItemId", kStrayId}, {"nativeMediaUnavailable", true}, {"isOffline", false}});
    auto again = reconcile_cached_graph_refs(marked, project, {});
    EXPECT_FALSE(again.graph_changed);
}

}  // namespace
}  // namespace tavik::commands::project
