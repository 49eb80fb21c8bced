#include "commands/project_production.hpp"

#include <cctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "server/identity_cache.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production {
namespace {

using nlohmann::json;
using project::testing::synced_catalog_names::kProject;
using project::testing::synced_catalog_names::kProjectText;
namespace offline = project_production_offline;

json shot_body(const std::string& commit, const std::string& field, json value, std::uint64_t expected) {
    json op{{"kind", "shot.update"},
            {"operation_id", "op-" + commit},
            {"shot_id", "shot-010"},
            {"patch", {{field, value}}},
            {"expected_field_revisions", {{field, expected}}}};
    return commit_body(commit, 17, op);
}

json status_of(const ProductionDocumentSnapshot& board) {
    for (const auto& shot : board.state.shots) {
        if (shot.shot_id == "shot-010") return tavik::json::to_value(shot)->at("status");
    }
    return json();
}

class ProductionCommitPath : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        json snapshot = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
        snapshot["project_id"] = kProjectText;
        tracker_->put(kProjectText, snapshot);
        auto path = offline::waiting_file(kProject);
        ASSERT_TRUE(path);
        store_ = *path;
        std::filesystem::remove(store_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(store_, ignored);
        TeamWorkspaceFixture::TearDown();
    }
    Session session() const { return sessions_->session_of(*window_); }
    Checked<ProductionDocumentSnapshot> read_board(std::string expected = kProjectText) {
        return runtime::block_on(get_project_production_for(app_, session(), *client_, std::move(expected)));
    }
    Checked<ProductionCommitResult> commit(json body, bool review = false) {
        return runtime::block_on(
            commit_production(app_, session(), *client_, kProjectText, std::move(body), review));
    }
    offline::WaitingCounts counts() const {
        return offline::waiting_edits(std::string("acct-a"), origin(), kProject);
    }

    std::shared_ptr<test::StandInProductionTracker> tracker_;
    std::filesystem::path store_;
};

TEST_F(ProductionCommitPath, OnlineReadAndCommitSpeakTheDirectContractAndRememberTheBoard) {
    auto board = read_board();
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(board->revision, 17u);
    ASSERT_TRUE(std::filesystem::exists(store_));

    auto result = commit(shot_body("c1", "status", "done", 4));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->pending_on_device);
    EXPECT_EQ(result->revision, 18u);
    EXPECT_EQ(status_of(result->snapshot), "done");
    auto stored = project_production_pending::read_at(store_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->boards.at(0).snapshot.revision, 18u);
    const std::string direct = "note_contract=1&note_attachment_contract=2&note_agent_contract=1&result_version_contract=2";
    EXPECT_EQ(tracker_->requests(), (std::vector<std::string>{"GET production?" + direct, "POST commits?" + direct}));
}

TEST_F(ProductionCommitPath, OfflineEditsWaitShowAndAreSentByTheFlush) {
    ASSERT_TRUE(read_board());
    unreachable("POST", "/v0/collab/projects/{}/production/commits");
    auto kept = commit(shot_body("c1", "status", "done", 4));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->pending_on_device);
    EXPECT_FALSE(kept->applied);
    EXPECT_EQ(kept->revision, 17u);
    EXPECT_EQ(status_of(kept->snapshot), "done");

    // Behind a waiting edit the next one waits too, with no server call.
    const std::size_t before = tracker_->requests().size();
    auto queued = commit(shot_body("c2", "status", "review", 4));
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_TRUE(queued->pending_on_device);
    EXPECT_EQ(tracker_->requests().size(), before);
    EXPECT_EQ(counts(), (offline::WaitingCounts{2, 0}));

    unreachable("GET", "/v0/collab/projects/{}/production");
    auto shown = read_board();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(status_of(*shown), "review");

    auto sent = runtime::block_on(offline::send_waiting_edits(*client_, bearer(), kProject));
    EXPECT_FALSE(sent.failure) << *sent.failure;
    EXPECT_EQ(tracker_->commits_taken(), 2u);
    EXPECT_EQ(counts(), (offline::WaitingCounts{0, 0}));
    EXPECT_EQ(status_of(*sent.latest_board), "review");
    const auto requests = tracker_->requests();
    EXPECT_EQ(requests.back(), "POST commits?note_contract=1&note_attachment_contract=1&note_agent_contract=1");
}

TEST_F(ProductionCommitPath, ARefusedCommitIsNeverKept) {
    ASSERT_TRUE(read_board());
    auto stale = commit(shot_body("c1", "status", "done", 3));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), R"(unexpected status 409: {"code":"field_revision_conflict","detail":"field_revision_conflict"})");
    EXPECT_EQ(counts(), (offline::WaitingCounts{0, 0}));
}

TEST_F(ProductionCommitPath, OnlyAReasonToWaitFallsBackToTheKeptBoard) {
    ASSERT_TRUE(read_board());
    const std::string route = "/v0/collab/projects/{}/production";
    stand_in_.script("GET", route, {test::json_reply(403, json{{"detail", "no"}})});
    auto viewer = read_board();
    ASSERT_TRUE(viewer) << viewer.error();
    EXPECT_EQ(viewer->revision, 17u);
    stand_in_.script("GET", route, {test::json_reply(409, json{{"code", "x_conflict"}})});
    auto conflict = read_board();
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error(), R"(unexpected status 409: {"code":"x_conflict"})");
    stand_in_.script("GET", route, {test::json_reply(404, json{{"detail", "gone"}})});
    EXPECT_FALSE(read_board());
}

TEST_F(ProductionCommitPath, WithoutABoardOnTheDeviceAnOfflineCommitFails) {
    unreachable("POST", "/v0/collab/projects/{}/production/commits");
    auto kept = commit(shot_body("c1", "status", "done", 4));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "This Production board is not on this device yet");
}

TEST_F(ProductionCommitPath, GuardsRunInOrder) {
    auto invalid = read_board("not-a-uuid");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "expected Project ID is invalid");

    auto other = read_board("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "active Project changed while Production Tracking was running");
    // The form of the id does not matter to the guard, only the project.
    std::string upper = kProjectText;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t before = tracker_->requests().size();
    static_cast<void>(read_board(upper));
    EXPECT_EQ(tracker_->requests().size(), before + 1);

    server::identity_cache::clear();
    auto nobody = read_board("not-a-uuid");
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(), "Production Tracking requires a cached signed-in identity");
}

TEST_F(ProductionCommitPath, AWaitingCreationIsKnownOnlyOnTheDevice) {
    ASSERT_TRUE(read_board());
    unreachable("POST", "/v0/collab/projects/{}/production/commits");
    json shot = *tavik::json::to_value(production_contract::testing::full_board().snapshot.state.shots.at(0));
    shot["shot_id"] = "shot-new";
    json op{{"kind", "shot.create"}, {"operation_id", "op-new"}, {"shot", shot}};
    ASSERT_TRUE(commit(commit_body("c-new", 17, op)));
    auto waiting = runtime::block_on(project_production_shot_waiting(app_, session(), *client_, kProjectText,
                                                                     "shot-new"));
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_TRUE(*waiting);
    auto known = runtime::block_on(project_production_shot_waiting(app_, session(), *client_, kProjectText,
                                                                   "shot-010"));
    ASSERT_TRUE(known);
    EXPECT_FALSE(*known);
}

}  // namespace
}  // namespace tavik::commands::project_production
