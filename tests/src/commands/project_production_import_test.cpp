// Import apply: the request and its rows checked before any guard, the one
// request it sends and the answers it refuses.

#include "commands/project_production_import.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "commands/project_production_pending.hpp"
#include "server/identity_cache.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_import {
namespace {

using nlohmann::json;
using project::testing::synced_catalog_names::kProjectText;

json skip_row(std::size_t index) { return {{"action", "skip"}, {"sourceRowIndex", index}, {"reason", "unchanged"}}; }

json import_request(json rows, const std::string& project = kProjectText) {
    return {{"expectedProjectId", project}, {"receipt", "rcpt-1"}, {"commitId", "c-imp"}, {"operationId", "op-imp"},
            {"expectedRevision", 17},       {"rows", std::move(rows)}};
}

json skip_rows(std::size_t count) {
    json rows = json::array();
    for (std::size_t i = 0; i < count; ++i) rows.push_back(skip_row(i));
    return rows;
}

std::string import_fault(json request) {
    auto read = tavik::json::from_value<ApplyProductionImportRequest>(request);
    if (!read) return "unread: " + read.error().to_string();
    auto body = import_body(*read);
    return body ? std::string("passed") : body.error();
}

TEST(ProductionImportBody, RequestAndRowsInOrder) {
    const json bad_update = {{"action", "update"}, {"sourceRowIndex", 1}, {"shotId", "-s"},
                             {"ambiguityResolution", "nope"}, {"patch", {{"status", "wip"}}},
                             {"expectedFieldRevisions", {{"status", 1}}}};
    const json bad_create = {{"action", "create"}, {"sourceRowIndex", 2}, {"ambiguityResolution", "Reviewed"},
                             {"shot",
                              {{"shotId", "-bad"}, {"code", ""}, {"sequence", nullptr}, {"description", ""},
                               {"status", "wip"},
                               {"dueTarget", {{"dueDate", nullptr}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}},
                               {"priority", "p1"}, {"priorityReason", nullptr}, {"linkedWorkspaceIds", json::array()},
                               {"creativeAssetLinks", nullptr}, {"startDate", nullptr},
                               {"assignment", {{"mode", "direct"}, {"assignees", json::array()}}}}}};
    json bad_receipt = import_request(skip_rows(1));
    bad_receipt["receipt"] = "";
    bad_receipt["commitId"] = "";
    json bad_operation = import_request(json::array({bad_update}));
    bad_operation["operationId"] = "_x";
    struct Case {
        json request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {import_request(skip_rows(1)), "passed"},
        {import_request(skip_rows(1000)), "passed"},
        {import_request(json::array()), "Import Apply requires 1-1000 explicitly reviewed rows"},
        {import_request(skip_rows(1001)), "Import Apply requires 1-1000 explicitly reviewed rows"},
        {bad_receipt, "proposal receipt must be a safe stable ID"},
        {bad_operation, "operation ID must be a safe stable ID"},
        {import_request(json::array({bad_update, bad_create})), "Shot ID must be a safe stable ID"},
        {import_request(json::array({{{"action", "update"}, {"sourceRowIndex", 1}, {"shotId", "shot-010"},
                                      {"ambiguityResolution", "reviewed "}, {"patch", {{"status", "wip"}}},
                                      {"expectedFieldRevisions", {{"status", 1}}}}})),
         "ambiguity resolution must be explicitly reviewed"},
        {import_request(json::array({{{"action", "skip"}, {"sourceRowIndex", 1}, {"reason", "unchanged"},
                                      {"ambiguityResolution", "reviewed"}}})),
         "Import skip must record its reviewed resolution"},
        {import_request(json::array({{{"action", "skip"}, {"sourceRowIndex", 1}, {"reason", "reviewed_no_change"}}})),
         "Import skip must record its reviewed resolution"},
        {import_request(json::array({{{"action", "skip"}, {"sourceRowIndex", 1}, {"reason", "reviewed_no_change"},
                                      {"ambiguityResolution", "reviewed"}, {"note", "extra is dropped"}}})),
         "passed"},
    };
    for (const auto& c : cases) EXPECT_EQ(import_fault(c.request), c.message) << c.request.dump().substr(0, 300);
    // A create row's resolution is judged before its shot.
    auto create = tavik::json::from_value<ImportRowAction>(bad_create);
    ASSERT_TRUE(create) << create.error().to_string();
    const auto created = import_row_value(*create);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "ambiguity resolution must be explicitly reviewed");
    auto shot_only = bad_create;
    shot_only.erase("ambiguityResolution");
    EXPECT_NE(import_row_value(*tavik::json::from_value<ImportRowAction>(shot_only)).error(), created.error());

    json extra = import_request(skip_rows(1));
    extra["dryRun"] = true;
    EXPECT_FALSE(tavik::json::from_value<ApplyProductionImportRequest>(extra));
    EXPECT_FALSE(tavik::json::from_value<ImportRowAction>(json{{"action", "merge"}, {"sourceRowIndex", 1}}));

    auto body = import_body(*tavik::json::from_value<ApplyProductionImportRequest>(
        import_request(json::array({skip_row(4), skip_row(4)}))));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->dump(),
              R"({"commit_id":"c-imp","expected_revision":17,"operation_id":"op-imp","receipt":"rcpt-1","rows":[{"action":"skip","ambiguity_resolution":null,"reason":"unchanged","source_row_index":4},{"action":"skip","ambiguity_resolution":null,"reason":"unchanged","source_row_index":4}]})");
}

json new_shot_row(std::size_t index, const std::string& shot_id) {
    return {{"action", "create"},
            {"sourceRowIndex", index},
            {"ambiguityResolution", nullptr},
            {"shot",
             {{"shotId", shot_id}, {"code", "SH900"}, {"sequence", nullptr}, {"description", "Harbour at dawn"},
              {"status", "wip"},
              {"dueTarget", {{"dueDate", nullptr}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}},
              {"priority", "p1"}, {"priorityReason", nullptr}, {"linkedWorkspaceIds", json::array()},
              {"creativeAssetLinks", nullptr}, {"startDate", nullptr},
              {"assignment", {{"mode", "direct"}, {"assignees", json::array()}}}}}};
}

json status_row(std::size_t index, const std::string& status, std::uint64_t expected) {
    return {{"action", "update"},
            {"sourceRowIndex", index},
            {"ambiguityResolution", "reviewed"},
            {"shotId", "shot-010"},
            {"patch", {{"status", status}}},
            {"expectedFieldRevisions", {{"status", expected}}}};
}

const json* board_shot(const json& board, const std::string& shot_id) {
    for (const auto& shot : board.at("state").at("shots")) {
        if (shot.value("shot_id", std::string()) == shot_id) return &shot;
    }
    return nullptr;
}

// Against the stand-in tracker, which applies the rows to its own board.
class ProductionImportApply : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        auto board = production_contract::testing::full_board();
        board.snapshot.project_id = kProjectText;
        tracker_->put(kProjectText, *tavik::json::to_value(board.snapshot));
        answered_ = *tavik::json::to_value(board);
        answered_["pending_on_device"] = false;
    }
    std::string apply(json request) { return call("project_production_import_apply", {{"request", request}}); }
    void answers(json reply) {
        stand_in_.script("POST", "/v0/collab/projects/{}/production/imports/apply", {test::json_reply(200, reply)});
    }
    std::vector<test::HttpRequest> posted() const {
        return requests("POST", "/v0/collab/projects/" + kProjectText + "/production/imports/apply");
    }
    std::shared_ptr<test::StandInProductionTracker> tracker_;
    json answered_;
};

TEST_F(ProductionImportApply, AppliesCreateUpdateAndSkipRowsInOneRequest) {
    const std::string shown = apply(import_request(
        json::array({new_shot_row(0, "shot-900"), status_row(1, "done", 4), skip_row(2), skip_row(2)})));
    ASSERT_EQ(shown.rfind("json:", 0), 0u) << shown;
    json result = json::parse(shown.substr(5));
    EXPECT_EQ(result["revision"], 18);
    EXPECT_FALSE(result.value("pending_on_device", false));
    EXPECT_EQ(result["snapshot"]["revision"], 18);

    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].query,
              "note_contract=1&note_attachment_contract=2&note_agent_contract=1&result_version_contract=2");
    json sent = json::parse(posted()[0].body);
    EXPECT_EQ(sent["rows"].size(), 4u);
    EXPECT_EQ(sent["rows"][1]["expected_field_revisions"], (json{{"status", 4}}));

    const json board = tracker_->board(kProjectText);
    ASSERT_NE(board_shot(board, "shot-900"), nullptr);
    EXPECT_EQ(board_shot(board, "shot-900")->at("code"), "SH900");
    EXPECT_EQ(board_shot(board, "shot-010")->at("status"), "done");
    EXPECT_EQ(tracker_->imports_taken(), 1u);
    const json log = tracker_->activity(kProjectText);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["kind"], "import.apply");
    EXPECT_EQ(log[0]["entity_id"], "rcpt-1");
    // Online only: nothing waits on the device after an import.
    EXPECT_FALSE(std::filesystem::exists(waiting_file_));
}

// An edit waiting on the device was made before the import went up: the
// answer shows it over the imported board, and it still waits.
TEST_F(ProductionImportApply, AnEditWaitingOnTheDeviceShowsOverTheImportedBoard) {
    namespace pending = project_production_pending;
    auto path = project_production_offline::waiting_file(project::testing::synced_catalog_names::kProject);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    const pending::AccountKey mine{"acct-a", origin()};
    auto board = production_contract::testing::full_board().snapshot;
    board.project_id = kProjectText;
    ASSERT_TRUE(pending::remember_at(*path, mine, board));
    json op{{"kind", "shot.update"},
            {"operation_id", "op-wait"},
            {"shot_id", "shot-010"},
            {"patch", {{"code", "SH011"}}},
            {"expected_field_revisions", {{"code", 2}}}};
    const json edit{{"commit_id", "c-wait"}, {"expected_revision", 17}, {"operations", json::array({op})}};
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(pending::keep_at(*path, mine, false, edit, now));

    const std::string shown = apply(import_request(json::array({status_row(0, "done", 4)})));
    ASSERT_EQ(shown.rfind("json:", 0), 0u) << shown;
    const json result = json::parse(shown.substr(5));
    const json* shot = board_shot(result["snapshot"], "shot-010");
    ASSERT_NE(shot, nullptr) << result.dump().substr(0, 400);
    EXPECT_EQ(shot->at("status"), "done");
    EXPECT_EQ(shot->at("code"), "SH011");
    // The server took the import only; the edit still waits for its flush.
    EXPECT_EQ(board_shot(tracker_->board(kProjectText), "shot-010")->at("status"), "done");
    EXPECT_NE(board_shot(tracker_->board(kProjectText), "shot-010")->at("code"), "SH011");
    auto stored = pending::read_at(*path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->waiting.size(), 1u);
    std::filesystem::remove(*path);
}

TEST_F(ProductionImportApply, ServerRefusalsAreTheCommandsFailureAndNothingIsKept) {
    // A stale board revision: the server's conflict is the answer, unchanged board.
    json stale = import_request(json::array({status_row(0, "done", 4)}));
    stale["expectedRevision"] = 16;
    const std::string conflict = apply(stale);
    EXPECT_EQ(conflict.rfind("error:", 0), 0u) << conflict;
    EXPECT_NE(conflict.find("revision_conflict"), std::string::npos) << conflict;
    // A row whose field precondition fails refuses the whole import.
    const std::string field = apply(import_request(json::array({new_shot_row(0, "shot-901"), status_row(1, "done", 3)})));
    EXPECT_NE(field.find("field_revision_conflict"), std::string::npos) << field;
    EXPECT_EQ(board_shot(tracker_->board(kProjectText), "shot-901"), nullptr);

    tracker_->set_down(true);
    const std::string down = apply(import_request(skip_rows(1)));
    EXPECT_EQ(down.rfind("error:", 0), 0u) << down;
    tracker_->set_down(false);
    stand_in_.script("POST", "/v0/collab/projects/{}/production/imports/apply",
                     {test::json_reply(503, {{"detail", "busy"}})});
    const std::string busy = apply(import_request(skip_rows(1)));
    EXPECT_EQ(busy.rfind("error:", 0), 0u) << busy;
    EXPECT_NE(busy.find("503"), std::string::npos) << busy;

    EXPECT_EQ(tracker_->imports_taken(), 0u);
    EXPECT_EQ(tracker_->board(kProjectText)["revision"], 17);
    EXPECT_FALSE(std::filesystem::exists(waiting_file_));
}

TEST_F(ProductionImportApply, AnswersThatAreNoVerifiedCommitResultAreRefused) {
    json zero = answered_;
    zero["revision"] = 0;
    answers(zero);
    EXPECT_EQ(apply(import_request(skip_rows(1))), error("Production commit revision mismatch"));
    json other = answered_;
    other["snapshot"]["project_id"] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    answers(other);
    EXPECT_EQ(apply(import_request(skip_rows(1))).rfind("error:", 0), 0u);
    answers(json{{"revision", "x"}});
    EXPECT_EQ(apply(import_request(skip_rows(1))).rfind("error:\"invalid Production import response: ", 0), 0u);
}

TEST_F(ProductionImportApply, BadRowsAreRefusedBeforeTheGuards) {
    server::identity_cache::clear();
    json rows = json::array({{{"action", "skip"}, {"sourceRowIndex", 1}, {"reason", "later"}}});
    EXPECT_EQ(apply(import_request(rows, "not-a-uuid")), error("Import skip must record its reviewed resolution"));
    EXPECT_EQ(apply(import_request(skip_rows(1))), error("Production Tracking requires a cached signed-in identity"));
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace tavik::commands::project_production_import
