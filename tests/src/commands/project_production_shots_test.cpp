// The shot and vocabulary commands as the page calls them, against the
// stand-in tracker: what passes is one commit with the board's answer, what
// the request gets wrong is refused before any guard and sends nothing.

#include "commands/project_production_shots.hpp"

#include <filesystem>
#include <string>
#include <vector>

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

json keys(const std::string& project, const std::string& commit, std::uint64_t revision = 17) {
    return {{"expectedProjectId", project}, {"commitId", commit}, {"operationId", "op-" + commit},
            {"expectedRevision", revision}};
}

json new_shot(const std::string& id) {
    return {{"shotId", id},
            {"code", "SH030"},
            {"sequence", nullptr},
            {"description", "Harbour at night"},
            {"status", "wip"},
            {"dueTarget", {{"dueDate", nullptr}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}},
            {"priority", "p1"},
            {"priorityReason", nullptr},
            {"linkedWorkspaceIds", json::array()},
            {"creativeAssetLinks", nullptr},
            {"startDate", nullptr},
            {"assignment", {{"mode", "direct"}, {"assignees", json::array()}}}};
}

json status_update(const std::string& project, const std::string& commit, const std::string& shot,
                   const std::string& status) {
    json request = keys(project, commit);
    request["shotId"] = shot;
    request["patch"] = {{"status", status}};
    request["expectedFieldRevisions"] = {{"status", 4}};
    return request;
}

json bulk(const std::string& project, const std::string& commit, std::size_t count) {
    json updates = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        updates.push_back({{"operationId", "op-" + std::to_string(i)},
                           {"shotId", i % 2 ? "shot-020" : "shot-010"},
                           {"patch", {{"status", "final"}}},
                           {"expectedFieldRevisions", {{"status", i % 2 ? 1 : 4}}}});
    }
    return {{"expectedProjectId", project}, {"commitId", commit}, {"expectedRevision", 17}, {"updates", updates}};
}

class ProductionShotCommands : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        auto registered = register_shot_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        json snapshot = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
        snapshot["project_id"] = kProjectText;
        tracker_->put(kProjectText, snapshot);
        auto path = project_production_offline::waiting_file(kProject);
        ASSERT_TRUE(path);
        store_ = *path;
        std::filesystem::remove(store_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(store_, ignored);
        TeamWorkspaceFixture::TearDown();
    }
    json answer_of(const std::string& shown) {
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }
    static json shot_of(const json& answer, const std::string& id) {
        for (const auto& shot : answer["snapshot"]["state"]["shots"]) {
            if (shot["shot_id"] == id) return shot;
        }
        return json();
    }

    std::shared_ptr<test::StandInProductionTracker> tracker_;
    std::filesystem::path store_;
};

TEST_F(ProductionShotCommands, EachCommandCommitsOnceAndAnswersTheBoard) {
    const json board = answer_of(call("project_production_get", {{"expectedProjectId", kProjectText}}));
    EXPECT_EQ(board["revision"], 17);

    json create = keys(kProjectText, "c-create");
    create["shot"] = new_shot("shot-030");
    const json created = answer_of(call("project_production_shot_create", {{"request", create}}));
    EXPECT_EQ(created["revision"], 18);
    EXPECT_EQ(shot_of(created, "shot-030")["code"], "SH030");
    EXPECT_FALSE(created.contains("pending_on_device"));

    json update = status_update(kProjectText, "c-update", "shot-010", "final");
    update["expectedRevision"] = 18;
    const json updated = answer_of(call("project_production_shot_update", {{"request", update}}));
    EXPECT_EQ(shot_of(updated, "shot-010")["status"], "final");

    // Into the trash, then purged for good.
    json trash = keys(kProjectText, "c-trash", 19);
    trash["shotId"] = "shot-030";
    trash["patch"] = {{"trashedAt", "2027-03-01T00:00:00Z"}};
    trash["expectedFieldRevisions"] = {{"trashedAt", 1}};
    const json trashed = answer_of(call("project_production_shot_update", {{"request", trash}}));
    EXPECT_EQ(shot_of(trashed, "shot-030")["trashed_at"], "2027-03-01T00:00:00Z");
    json purge = keys(kProjectText, "c-purge", 20);
    purge["shotId"] = "shot-030";
    purge["expectedTrashedAtRevision"] = 2;
    const json purged = answer_of(call("project_production_shot_purge", {{"request", purge}}));
    EXPECT_EQ(purged["revision"], 21);
    EXPECT_TRUE(shot_of(purged, "shot-030").is_null());

    EXPECT_EQ(tracker_->commits_taken(), 4u);
    const auto sent = requests("POST", "/v0/collab/projects/" + kProjectText + "/production/commits");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(json::parse(sent[1].body).dump(),
              R"({"commit_id":"c-update","expected_revision":18,"operations":[{"expected_field_revisions":{"status":4},"kind":"shot.update","operation_id":"op-c-update","patch":{"status":"final"},"shot_id":"shot-010"}]})");
    EXPECT_EQ(call("project_production_shot_waiting", {{"expectedProjectId", kProjectText}, {"shotId", "shot-030"}}),
              "json:false");
}

TEST_F(ProductionShotCommands, OfflineAShotWaitsOnTheDeviceUnchecked) {
    ASSERT_EQ(call("project_production_get", {{"expectedProjectId", kProjectText}}).rfind("json:", 0), 0u);
    unreachable("POST", "/v0/collab/projects/{}/production/commits");
    json create = keys(kProjectText, "c-offline");
    create["shot"] = new_shot("shot-030");
    const json kept = answer_of(call("project_production_shot_create", {{"request", create}}));
    EXPECT_EQ(kept["pending_on_device"], true);
    EXPECT_EQ(shot_of(kept, "shot-030")["code"], "SH030");
    EXPECT_EQ(call("project_production_shot_waiting", {{"expectedProjectId", kProjectText}, {"shotId", "shot-030"}}),
              "json:true");
    // Behind the waiting creation a purge waits too, and its own check does not run on the preview.
    json purge = keys(kProjectText, "c-purge-offline");
    purge["shotId"] = "shot-010";
    purge["expectedTrashedAtRevision"] = 1;
    const json purged = answer_of(call("project_production_shot_purge", {{"request", purge}}));
    EXPECT_EQ(purged["pending_on_device"], true);
    EXPECT_EQ(tracker_->commits_taken(), 0u);
}

TEST_F(ProductionShotCommands, AVocabularyUpdateAnswersWhateverBoardTheServerShows) {
    auto answered = production_contract::testing::full_board();
    answered.pending_on_device = false;
    answered.snapshot.project_id = kProjectText;
    stand_in_.script("POST", "/v0/collab/projects/{}/production/commits",
                     {test::json_reply(200, *tavik::json::to_value(answered))});
    json vocabulary = keys(kProjectText, "c-vocabulary");
    vocabulary["list"] = "priorities";
    vocabulary["options"] = json::array({{{"id", "p1"}, {"name", "Urgent"}, {"color", "red"}},
                                         {{"id", "p2"}, {"name", "Later"}, {"color", "gray"}}});
    vocabulary["expectedVocabularyRevision"] = 5;
    const json renamed = answer_of(call("project_production_vocabulary_update", {{"request", vocabulary}}));
    EXPECT_EQ(renamed["revision"], 17);
    const auto sent = requests("POST", "/v0/collab/projects/" + kProjectText + "/production/commits");
    ASSERT_EQ(sent.size(), 1u);
    const json operation = json::parse(sent[0].body)["operations"][0];
    EXPECT_EQ(operation["kind"], "vocabulary.update");
    EXPECT_EQ(operation["operation_id"], "op-c-vocabulary");
    EXPECT_EQ(operation["expected_vocabulary_revision"], 5);
}

TEST_F(ProductionShotCommands, ABulkUpdateIsOneCommitOfItsUpdatesInOrder) {
    json request = bulk(kProjectText, "c-bulk", 2);
    request["updates"][1]["patch"] = {{"status", "wip"}};
    const json answer = answer_of(call("project_production_shots_bulk_update", {{"request", request}}));
    EXPECT_EQ(answer["revision"], 18);
    EXPECT_EQ(shot_of(answer, "shot-010")["status"], "final");
    const auto sent = requests("POST", "/v0/collab/projects/" + kProjectText + "/production/commits");
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0].body);
    ASSERT_EQ(body["operations"].size(), 2u);
    EXPECT_EQ(body["operations"][0]["shot_id"], "shot-010");
    EXPECT_EQ(body["operations"][1]["shot_id"], "shot-020");

    // 1,000 updates make one body with one expected shot per update.
    json thousand = bulk(kProjectText, "c-1000", 1000);
    for (std::size_t i = 0; i < 1000; ++i) thousand["updates"][i]["shotId"] = "shot-" + std::to_string(i);
    auto made = shots_bulk_update_commit(*tavik::json::from_value<BulkUpdateProductionShotsRequest>(thousand));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->body["operations"].size(), 1000u);
    ASSERT_EQ(made->effects.size(), 1000u);
    EXPECT_EQ(made->effects[999].first, "shot-999");
}

TEST_F(ProductionShotCommands, RequestFaultsComeBeforeTheGuardsAndSendNothing) {
    server::identity_cache::clear();
    const std::string elsewhere = "not-a-uuid";
    json bad_commit = keys(elsewhere, "-c");
    bad_commit["shot"] = new_shot("");
    json bad_shot = status_update(elsewhere, "c", "shot/010", "final");
    bad_shot["patch"] = 7;
    json no_trash = keys(elsewhere, "c");
    no_trash["shotId"] = "shot-010";
    no_trash["expectedTrashedAtRevision"] = 0;
    json bulk_commit = bulk(elsewhere, "", 0);
    json vocabulary = keys(elsewhere, "c", 17);
    vocabulary["operationId"] = "_op";
    vocabulary["list"] = "statuses";
    vocabulary["options"] = json::array();
    vocabulary["expectedVocabularyRevision"] = 5;
    struct Case {
        std::string command;
        json request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"project_production_shot_create", bad_commit, "commit ID must be a safe stable ID"},
        {"project_production_shot_update", bad_shot, "Shot ID must be a safe stable ID"},
        {"project_production_shot_purge", no_trash, "expected trash revision must be positive"},
        {"project_production_shots_bulk_update", bulk_commit, "commit ID must be a safe stable ID"},
        {"project_production_shots_bulk_update", bulk(elsewhere, "c", 0),
         "bulk Shot updates must contain between 1 and 1000 updates"},
        {"project_production_shots_bulk_update", bulk(elsewhere, "c", 1001),
         "bulk Shot updates must contain between 1 and 1000 updates"},
        {"project_production_vocabulary_update", vocabulary, "operation ID must be a safe stable ID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, {{"request", c.request}}), error(c.message)) << c.command << ": " << c.message;
    }
    EXPECT_TRUE(tracker_->requests().empty());
}

TEST_F(ProductionShotCommands, GuardsRefuseAValidRequest) {
    EXPECT_EQ(call("project_production_shot_update",
                   {{"request", status_update("not-a-uuid", "c", "shot-010", "final")}}),
              error("expected Project ID is invalid"));
    EXPECT_EQ(call("project_production_shot_update",
                   {{"request", status_update("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "c", "shot-010", "final")}}),
              error("active Project changed while Production Tracking was running"));
    server::identity_cache::clear();
    EXPECT_EQ(call("project_production_shots_bulk_update", {{"request", bulk(kProjectText, "c", 1)}}),
              error("Production Tracking requires a cached signed-in identity"));
    EXPECT_EQ(tracker_->commits_taken(), 0u);
}

TEST(ProductionShotPurgeCheck, TheAnsweredBoardMustNotListThePurgedShot) {
    auto result = production_contract::testing::full_board();
    result.pending_on_device = false;
    ASSERT_FALSE(result.snapshot.state.shots.empty());
    const auto present = require_shot_purged(result, "shot-010");
    ASSERT_FALSE(present);
    EXPECT_EQ(present.error(), "Production purge response still contains the requested Shot");
    EXPECT_TRUE(require_shot_purged(result, "shot-999"));
    result.pending_on_device = true;
    EXPECT_TRUE(require_shot_purged(result, "shot-010"));
}

}  // namespace
}  // namespace tavik::commands::project_production
