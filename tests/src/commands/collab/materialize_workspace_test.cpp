#include "commands/collab/materialize_workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/workspace_merge.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::collab {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMadeId = "0b6f3c1e-5a7d-4e2b-8c90-1f2e3d4c5b6a";
const json kMadeCanvas = {{"version", 4}, {"tabs", json::array()}};

std::string slurp_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TeamWorkspaceMaterialization : public ::testing::Test {
protected:
    fs::path root() const { return scratch_.path() / "Tavik"; }
    Result<fs::path> owned(json state, std::string name = "Ep 1") {
        return runtime::block_on(
            materialize_owned_workspace(root(), std::string(kMadeId), std::move(name), std::move(state), kMadeCanvas));
    }
    Result<fs::path> shared(std::string name = "Ep 1") {
        return runtime::block_on(materialize_shared_workspace(root(), std::string(kMadeId), std::move(name), kMadeCanvas));
    }
    json portable(std::string name) const {
        types::ProjectState project;
        project.project_info.name = std::move(name);
        return project::project_sync_catalog::portable_project_settings_state(
            project, *types::project_model::ProjectId::parse(kMadeId));
    }
    test::ScratchDir scratch_{"team-materialize"};
};

TEST_F(TeamWorkspaceMaterialization, PortableSettingsGiveAProjectWithOneActiveSeedSequence) {
    fs::create_directories(root() / "Ep 1");  // the name is taken: the next free one is used
    auto made = owned(portable("Ep 1"), "Ep:1");
    ASSERT_TRUE(made) << made.error().to_string();
    // "Ep:1" sanitises to "Ep-1", which is free.
    EXPECT_EQ(*made, root() / "Ep-1");
    auto again = owned(portable("Ep 1"), "Ep 1");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, root() / "Ep 1 1");
    auto project = bridge::workspace_to_project(*again);
    ASSERT_TRUE(project) << project.error().display();
    ASSERT_EQ(project->sequences.size(), 1u);
    EXPECT_EQ(project->active_sequence_id, project->sequences[0].id);
    const json meta = json::parse(slurp_file(*again / ".tavik" / "meta.json"));
    EXPECT_EQ(meta["project_id"], kMadeId);
    const std::string graph = slurp_file(*again / ".tavik" / "ai-studio" / "space-graph.json");
    EXPECT_EQ(graph, kMadeCanvas.dump(2));
}

TEST_F(TeamWorkspaceMaterialization, AnythingButTheUnsignedVersionOneIsALegacySnapshot) {
    json state = portable("Ep 1");
    state["version"] = 1.0;
    auto made = owned(state);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().to_string().find("legacy Team Project snapshot is invalid: "), std::string::npos)
        << made.error().to_string();

    // A whole snapshot without sequences stays without one, under the caller's name.
    types::ProjectState snapshot;
    snapshot.project_info.name = "Server name";
    auto value = tavik::json::to_value(snapshot);
    ASSERT_TRUE(value);
    auto legacy = owned(*value, "Local name");
    ASSERT_TRUE(legacy) << legacy.error().to_string();
    auto project = bridge::workspace_to_project(*legacy);
    ASSERT_TRUE(project) << project.error().display();
    EXPECT_TRUE(project->sequences.empty());
    EXPECT_EQ(project->project_info.name, "Local name");
}

// The team roads keep what a failure leaves; a caller that asks for it gets
// the folder taken away, and its server link in the first metadata.
TEST_F(TeamWorkspaceMaterialization, ExtrasWriteTheLinkAndUndoAFailedFolder) {
    json invalid = portable("Ep 1");
    invalid["version"] = 1.0;
    ASSERT_FALSE(owned(invalid));
    EXPECT_TRUE(fs::exists(root() / "Ep 1"));

    auto with_extras = [&](json state, bool remove) {
        OwnedWorkspaceExtras extras;
        bridge::sidecar::ServerLink link;
        link.project_id = std::string(kMadeId);
        link.ownership_kind = "personal";
        link.account_id = "acct-a";
        extras.link = std::move(link);
        extras.remove_on_failure = remove;
        return runtime::block_on(materialize_owned_workspace(root(), std::string(kMadeId), "Ep 1", std::move(state),
                                                             kMadeCanvas, std::move(extras)));
    };
    ASSERT_FALSE(with_extras(invalid, true));
    EXPECT_FALSE(fs::exists(root() / "Ep 1 1"));

    auto made = with_extras(portable("Ep 1"), true);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(*made, root() / "Ep 1 1");
    const json meta = json::parse(slurp_file(*made / ".tavik" / "meta.json"));
    EXPECT_EQ(meta["server"]["ownership_kind"], "personal");
    EXPECT_EQ(meta["server"]["account_id"], "acct-a");
    EXPECT_EQ(meta["project_id"], kMadeId);
}

TEST_F(TeamWorkspaceMaterialization, TheSharedFormPinsOnlyTheProjectId) {
    auto made = shared();
    ASSERT_TRUE(made) << made.error().to_string();
    const std::string meta = slurp_file(*made / ".tavik" / "meta.json");
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(meta.back(), '\n');
    const json pinned = json::parse(meta);
    EXPECT_EQ(pinned["project_id"], kMadeId);
    // Every key an initialised workspace has stays; only the id changed.
    const fs::path plain = scratch_.path() / "plain";
    fs::create_directories(plain);
    ASSERT_TRUE(runtime::block_on(project::initialize_workspace(plain, "Ep 1")));
    const json initialized = json::parse(slurp_file(plain / ".tavik" / "meta.json"));
    ASSERT_TRUE(initialized.is_object());
    for (const auto& [key, value] : initialized.items()) EXPECT_TRUE(pinned.contains(key)) << key;
    EXPECT_EQ(pinned.size(), initialized.size());
    EXPECT_NE(initialized.value("project_id", json()), pinned["project_id"]);
    EXPECT_EQ(slurp_file(*made / ".tavik" / "ai-studio" / "space-graph.json"), kMadeCanvas.dump(2));
}

TEST_F(TeamWorkspaceMaterialization, WithEveryNumberedNameTakenNothingMoreIsMade) {
    fs::create_directories(root() / "Ep 1");
    for (int n = 1; n <= 999; ++n) fs::create_directories(root() / ("Ep 1 " + std::to_string(n)));
    auto made = shared();
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().to_string().find("Could not find an unused folder name under"), std::string::npos)
        << made.error().to_string();
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root())) ++entries;
    EXPECT_EQ(entries, 1000u);
}

}  // namespace
}  // namespace tavik::commands::collab
