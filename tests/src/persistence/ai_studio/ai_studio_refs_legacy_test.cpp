// The open's reconciliation of a legacy graph: local paths resolved and
// confined, ghost media probed (at most 8, 4 at a time) and added to the bin.

#include "persistence/ai_studio/ai_studio_refs_legacy.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json legacy_source_node(json source) { return json{{"kind", "media-source"}, {"data", {{"source", std::move(source)}}}}; }

std::string legacy_uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return text;
}

// Counts the probes, the most running at once and the paths asked for;
// the named files fail.
struct CountingProbe {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex mutex;
    std::vector<fs::path> asked;
    std::set<std::string> failing;

    GhostMediaProbe probe() {
        return [this](fs::path path, std::chrono::milliseconds bound) -> runtime::Task<Result<types::MediaInfo>> {
            EXPECT_EQ(bound, kGhostProbeBound);
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lock(mutex);
                asked.push_back(path);
            }
            co_await runtime::sleep_for(std::chrono::milliseconds(30));
            --running;
            if (failing.contains(path.filename().string())) {
                co_return std::unexpected(TavikError::internal("MLT probe task failed: broken"));
            }
            types::MediaInfo info;
            info.width = 64;
            info.height = 64;
            co_return info;
        };
    }
};

class LegacyGraph : public ::testing::Test {
protected:
    fs::path root() const { return scratch_.path() / "film"; }
    fs::path ghost(const std::string& name) {
        const fs::path path = scratch_.path() / "media" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    test::ScratchDir scratch_{"legacy-graph"};
};

TEST_F(LegacyGraph, ProjectPathsResolveInsideTheSidecarAndNeverLeaveTheRoot) {
    fs::create_directories(root() / ".tavik" / "media");
    fs::create_directories(scratch_.path() / "outside");
    fs::create_symlink(scratch_.path() / "outside", root() / ".tavik" / "escape");
    const fs::path sidecar = root() / ".tavik";
    struct Case {
        const char* text;
        bool absolute_allowed;
        std::optional<fs::path> expected;
    } cases[] = {
        {"${PROJECT}/media/a.mp4", true, sidecar / "media/a.mp4"},
        {"${PROJECT}\\\\//media/a.mp4", true, sidecar / "media/a.mp4"},
        {"${PROJECT}", true, sidecar / ""},
        {"${PROJECT}/../x", true, std::nullopt},
        {"${PROJECT}/media/../../x", true, std::nullopt},
        {"${PROJECT}/escape/secret.mov", true, std::nullopt},
        {"https://example.com/a.mp4", true, std::nullopt},
        {"file:///etc/passwd", true, std::nullopt},
        {"media/a.mp4", true, std::nullopt},
        {"", true, std::nullopt},
        {"/srv/clips/a.mov", true, fs::path("/srv/clips/a.mov")},
        {"/srv/clips/a.mov", false, std::nullopt},
        {"${PROJECT}/media/a.mp4", false, sidecar / "media/a.mp4"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_local_graph_path(c.text, root(), c.absolute_allowed);
        if (!c.expected) {
            EXPECT_FALSE(resolved) << c.text << " -> " << resolved->string();
        } else {
            ASSERT_TRUE(resolved) << c.text;
            EXPECT_EQ(resolved->lexically_normal(), c.expected->lexically_normal()) << c.text;
        }
    }
}

TEST_F(LegacyGraph, GhostMediaIsProbedAtMostEightFourAtOnceAndAddedSortedByPath) {
    json graph = json::array();
    std::vector<fs::path> files;
    for (int i = 9; i >= 1; --i) {  // visiting order: z9 … z1
        files.push_back(ghost("z" + std::to_string(i) + ".mov"));
        graph.push_back(legacy_source_node({{"mediaItemId", legacy_uuid(i)}, {"filePath", files.back().string()}}));
    }
    // A second id naming the first file follows the first source's id.
    graph.push_back(legacy_source_node({{"mediaItemId", legacy_uuid(50)}, {"filePath", files[0].string()}}));
    graph.push_back(legacy_source_node({{"mediaItemId", legacy_uuid(51)}, {"frameSourceOf", legacy_uuid(50)}}));
    types::ProjectState project;
    CountingProbe counting;
    auto result = runtime::block_on(reconcile_legacy_graph_refs(graph, project, root(), {counting.probe(), true}));

    EXPECT_EQ(result.probes_started, 8u);
    EXPECT_EQ(counting.asked.size(), 8u);
    EXPECT_LE(counting.most.load(), 4);
    EXPECT_TRUE(result.media_added);
    ASSERT_EQ(project.media_items.size(), 8u);
    EXPECT_TRUE(std::is_sorted(project.media_items.begin(), project.media_items.end(),
                               [](const auto& a, const auto& b) { return fs::path(a.file_path) < fs::path(b.file_path); }));
    EXPECT_EQ(project.media_items.front().file_name, "z2.mov");
    // The ninth file (z1) was not probed and its source is as it was.
    EXPECT_EQ(graph[8]["data"]["source"], json({{"mediaItemId", legacy_uuid(1)}, {"filePath", files[8].string()}}));
    EXPECT_EQ(graph[0]["data"]["source"].count("nativeMediaUnavailable"), 0u);
    EXPECT_EQ(graph[9]["data"]["source"]["mediaItemId"], legacy_uuid(9));
    EXPECT_EQ(graph[10]["data"]["source"]["frameSourceOf"], legacy_uuid(9));
    EXPECT_EQ(result.rewrites.at(legacy_uuid(50)), legacy_uuid(9));
}

TEST_F(LegacyGraph, FailedProbesMarkOfflineAndServerGraphsProbeNoAbsolutePath) {
    const fs::path broken = ghost("broken.mov");
    const fs::path fine = ghost("fine.mov");
    json graph = json::array({legacy_source_node({{"mediaItemId", legacy_uuid(1)}, {"filePath", broken.string()}}),
                              legacy_source_node({{"mediaItemId", legacy_uuid(2)}, {"filePath", broken.string()}}),
                              legacy_source_node({{"mediaItemId", legacy_uuid(3)}, {"filePath", fine.string()}}),
                              legacy_source_node({{"mediaItemId", legacy_uuid(4)}, {"filePath", "${PROJECT}/../escape.mov"}}),
                              legacy_source_node({{"mediaItemId", "not-a-uuid"}, {"filePath", fine.string()}})});
    {
        json copy = graph;
        types::ProjectState project;
        CountingProbe counting;
        counting.failing.insert("broken.mov");
        auto result = runtime::block_on(reconcile_legacy_graph_refs(copy, project, root(), {counting.probe(), true}));
        EXPECT_EQ(result.probes_started, 2u);
        ASSERT_EQ(project.media_items.size(), 1u);
        for (int i : {0, 1}) {
            EXPECT_EQ(copy[i]["data"]["source"]["isOffline"], true) << i;
            EXPECT_EQ(copy[i]["data"]["source"]["nativeMediaUnavailable"], true) << i;
        }
        EXPECT_EQ(copy[2]["data"]["source"].count("nativeMediaUnavailable"), 0u);
        EXPECT_EQ(copy[3]["data"]["source"]["isOffline"], false);
        // Not a UUID and its file was not in the bin: nothing probed for it.
        EXPECT_EQ(copy[4]["data"]["source"]["mediaItemId"], "not-a-uuid");
        EXPECT_EQ(copy[4]["data"]["source"]["isOffline"], false);
    }
    {
        json copy = graph;
        types::ProjectState project;
        CountingProbe counting;
        auto result = runtime::block_on(reconcile_legacy_graph_refs(copy, project, root(), {counting.probe(), false}));
        EXPECT_EQ(result.probes_started, 0u);
        EXPECT_TRUE(counting.asked.empty());
        EXPECT_TRUE(project.media_items.empty());
        for (int i = 0; i < 5; ++i) EXPECT_EQ(copy[i]["data"]["source"]["isOffline"], false) << i;
    }
}

TEST_F(LegacyGraph, WithoutAProbeRuntimeGhostsAreMarkedOfflineAndBinItemsWin) {
    const fs::path file = ghost("a.mov");
    types::ProjectState project;
    types::MediaItem offline;
    offline.id = *utils::Uuid::parse(legacy_uuid(7));
    offline.file_path = "/elsewhere/b.mov";
    offline.is_offline = true;
    project.media_items.push_back(offline);
    json graph = json::array({legacy_source_node({{"mediaItemId", legacy_uuid(1)}, {"filePath", file.string()}}),
                              legacy_source_node({{"mediaItemId", legacy_uuid(7)}, {"filePath", "ignored"}}),
                              legacy_source_node({{"mediaItemId", legacy_uuid(8)}, {"nativeMediaUnavailable", true}, {"isOffline", false},
                                    {"filePath", file.string()}})});
    auto result = runtime::block_on(reconcile_legacy_graph_refs(graph, project, root(), {}));
    EXPECT_EQ(result.probes_started, 1u);
    EXPECT_FALSE(result.media_added);
    EXPECT_EQ(graph[0]["data"]["source"]["isOffline"], true);
    EXPECT_EQ(graph[1]["data"]["source"]["isOffline"], true);
    EXPECT_EQ(graph[2]["data"]["source"]["isOffline"], false);
}

}  // namespace
}  // namespace tavik::commands::project
