// The offline answers the team workspace commands ask of the device: no
// scope means nothing can wait, a save needs a cached copy (or an edit
// already waiting), answers without `workspace`/`workspaces` stay as they
// are, and forgetting a workspace with nothing kept writes nothing.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "src/commands/team_workspace_fixture.hpp"

namespace tavik::commands::project_workspaces_team_offline {
namespace {

using nlohmann::json;
using namespace project::testing::synced_catalog_names;

class TeamWorkspaceOfflineAnswers : public commands::testing::TeamWorkspaceFixture {
protected:
    TeamWorkspaceCacheScope scope_a() const { return {"acct-a", "team-1", origin()}; }
    json cached_record(std::uint64_t revision) const {
        return {{"workspace_id", "ws-1"}, {"project_id", kProjectText}, {"authority", "team-remote"},
                {"owner_team_id", "team-1"}, {"revision", revision}, {"title", "Board"},
                {"document", {{"v", revision}}}};
    }
    TeamWorkspaceSave save(std::uint64_t expected) const { return {std::nullopt, json{{"v", 99}}, "ws-1", expected}; }
};

TEST_F(TeamWorkspaceOfflineAnswers, WithoutAScopeNothingWaits) {
    auto kept = keep(app_, window_.get(), repository(), kProject, std::nullopt, save(0));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(*kept);
    auto made = make(app_, window_.get(), kProject, std::nullopt, json{{"create_id", "c-1"}});
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_FALSE(is_waiting(kProject, std::nullopt, "ws-1"));
    EXPECT_FALSE(made_here(kProject, std::nullopt, "ws-1"));
    EXPECT_FALSE(std::filesystem::exists(waiting_file_));
}

TEST_F(TeamWorkspaceOfflineAnswers, SaveWaitsOnTheCachedCopyAndIsShownOverAnswers) {
    auto missing = keep(app_, window_.get(), repository(), kProject, scope_a(), save(0));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Team Workspace is not on this device");
    ASSERT_TRUE(project_workspaces_team_authority::cache_team_workspace(repository(), kProject, "acct-a", "team-1",
                                                                        origin(), cached_record(2)));
    const int flushes_before = commands::testing::background_flushes_run.load();
    auto kept = keep(app_, window_.get(), repository(), kProject, scope_a(), save(2));
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(*kept);
    EXPECT_EQ((**kept)["document"], json({{"v", 99}}));
    EXPECT_EQ((**kept)["pending_on_device"], true);
    EXPECT_TRUE(is_waiting(kProject, scope_a(), "ws-1"));
    // The kept save starts the window's flush.
    for (int i = 0; i < 6000 && commands::testing::background_flushes_run.load() == flushes_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(commands::testing::background_flushes_run.load(), flushes_before);

    // Over a server answer: the waiting save shows, other members stay.
    const json answer = {{"source", "server"}, {"workspaces", json::array({cached_record(2)})}};
    const json shown_answer = shown_to(kProject, scope_a(), answer);
    EXPECT_EQ(shown_answer["source"], "server");
    EXPECT_EQ(shown_answer["workspaces"][0]["document"], json({{"v", 99}}));
    // Another account pair sees the answer unchanged.
    EXPECT_EQ(shown(kProject, {"acct-b", origin()}, answer).dump(), answer.dump());
    const json plain = {{"other", 1}, {"workspaces", "not a list"}};
    EXPECT_EQ(shown_to(kProject, scope_a(), plain).dump(), plain.dump());

    committed(kProject, {"acct-a", origin()}, "ws-1");
    EXPECT_FALSE(is_waiting(kProject, scope_a(), "ws-1"));
}

TEST_F(TeamWorkspaceOfflineAnswers, CommittedWithNothingKeptWritesNothing) {
    committed(kProject, {"acct-a", origin()}, "ws-1");
    EXPECT_FALSE(std::filesystem::exists(waiting_file_));
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_team_offline
