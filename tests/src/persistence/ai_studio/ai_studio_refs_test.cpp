// The AI Studio graph's repair while a project opens: ghost media added to
// the bin and the index, the graph rewritten, or kept as the read override
// when it cannot reach the file.

#include "persistence/ai_studio/ai_studio_refs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/dirs.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using state::app::ProjectStorageMode;

const std::string kGhostId = "44444444-4444-4444-8444-444444444444";

GhostMediaProbe answering_probe(std::function<void()> while_probing = {}) {
    return [while_probing](fs::path, std::chrono::milliseconds) -> runtime::Task<Result<types::MediaInfo>> {
        if (while_probing) while_probing();
        types::MediaInfo info;
        info.width = 32;
        info.height = 32;
        co_return info;
    };
}

class GraphOpenRepair : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        fs::create_directories(scratch_.path() / "run");
        fs::permissions(scratch_.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (scratch_.path() / "run").c_str(), 1);
        fs::create_directories(root() / ".tavik" / "ai-studio");
        std::ofstream(root() / ".tavik" / "project.tavik") << "project {\n    width: 1920\n}\n";
        ghost_ = scratch_.path() / "clips" / "ghost.mov";
        fs::create_directories(ghost_.parent_path());
        std::ofstream(ghost_) << "x";
    }
    void TearDown() override {
        runtime::block_on(remove_graph_read_override(graph()));
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path root() const { return scratch_.path() / "film"; }
    fs::path graph() const { return graph_path_for_root(root()); }
    // A ghost source marked missing by an earlier open.
    std::string ghost_graph() const {
        return json{{"nodes", json::array({{{"kind", "media-source"},
                                            {"data", {{"source", {{"mediaItemId", kGhostId},
                                                                   {"filePath", ghost_.string()},
                                                                   {"nativeMediaUnavailable", true},
                                                                   {"isOffline", true}}}}}}})}}
            .dump();
    }
    Result<GraphRepairReport> repair(types::ProjectState& document, std::optional<ProjectStorageMode> mode,
                                     GhostMediaProbe probe) {
        return runtime::block_on(repair_graph_refs_on_open(root(), document, mode, {std::move(probe), true}));
    }

    test::ScratchDir scratch_{"graph-open-repair"};
    fs::path ghost_;
    std::optional<std::string> saved_;
};

TEST_F(GraphOpenRepair, NoGraphOrNothingToChangeTakesNoLockAndWritesNothing) {
    types::ProjectState document;
    auto none = repair(document, ProjectStorageMode::InlineWorkspace, answering_probe());
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_EQ(*none, GraphRepairReport{});

    const std::string plain = "{\"nodes\": []}";
    std::ofstream(graph()) << plain;
    // Another holder of the folder does not matter when nothing is written.
    auto held = acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    auto unchanged = repair(document, ProjectStorageMode::InlineWorkspace, answering_probe());
    ASSERT_TRUE(unchanged) << unchanged.error().to_string();
    EXPECT_TRUE(unchanged->persisted);
    EXPECT_EQ(test::read_text(graph()), plain);
}

TEST_F(GraphOpenRepair, GhostMediaJoinsTheBinTheIndexAndTheRewrittenGraph) {
    std::ofstream(graph()) << ghost_graph();
    types::ProjectState document;
    auto report = repair(document, ProjectStorageMode::InlineWorkspace, answering_probe());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->probes_started, 1u);
    EXPECT_TRUE(report->media_added);
    EXPECT_TRUE(report->media_index_written);
    EXPECT_TRUE(report->persisted);
    ASSERT_EQ(document.media_items.size(), 1u);
    EXPECT_EQ(document.media_items[0].id.to_string(), kGhostId);
    EXPECT_NE(test::read_text(root() / ".tavik" / "media" / "index.tavik").find("ghost.mov"), std::string::npos);
    const json written = json::parse(test::read_text(graph()));
    EXPECT_EQ(written["nodes"][0]["data"]["source"].count("nativeMediaUnavailable"), 0u);
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);
}

TEST_F(GraphOpenRepair, ARefusedLayoutKeepsTheRepairInMemoryAsTheOverride) {
    std::ofstream(graph()) << "{\"nodes\":[{\"kind\":\"media-source\",\"data\":{\"source\":{}}}]}";
    const std::string before = test::read_text(graph());
    types::ProjectState document;
    auto report = repair(document, std::nullopt, answering_probe());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_FALSE(report->persisted);
    EXPECT_EQ(report->graph_lock_micros, 0u);
    EXPECT_EQ(test::read_text(graph()), before);
    auto standing = runtime::block_on(graph_read_override(graph()));
    ASSERT_TRUE(standing);
    EXPECT_EQ(json::parse(*standing)["nodes"][0]["data"]["source"]["isOffline"], true);

    // The next open starts afresh: the override goes first.
    std::ofstream(graph(), std::ios::trunc) << "{}";
    auto again = repair(document, std::nullopt, answering_probe());
    ASSERT_TRUE(again);
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);
}

TEST_F(GraphOpenRepair, AFileChangedDuringTheRepairWinsAndABusyFolderFailsCleanly) {
    std::ofstream(graph()) << ghost_graph();
    const std::string theirs = "{\"theirs\":true}";
    types::ProjectState document;
    auto report = repair(document, ProjectStorageMode::InlineWorkspace,
                         answering_probe([this, theirs] { std::ofstream(graph(), std::ios::trunc) << theirs; }));
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_FALSE(report->persisted);
    EXPECT_EQ(test::read_text(graph()), theirs);
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);

    std::ofstream(graph(), std::ios::trunc) << ghost_graph();
    auto held = acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    types::ProjectState untouched;
    auto refused = repair(untouched, ProjectStorageMode::InlineWorkspace, answering_probe());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().as<error_kind::EditRejected>()) << refused.error().to_string();
    EXPECT_TRUE(untouched.media_items.empty());
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::project
