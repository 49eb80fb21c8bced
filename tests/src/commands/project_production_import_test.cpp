// Import apply: the request and its rows checked before any guard, the one
// request it sends and the answers it refuses.

#include "commands/project_production_import.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/identity_cache.hpp"
#include "src/commands/team_workspace_fixture.hpp"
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

class ProductionImportApply : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        auto board = production_contract::testing::full_board();
        board.pending_on_device = false;
        board.snapshot.project_id = kProjectText;
        answered_ = *tavik::json::to_value(board);
    }
    std::string apply(json request) { return call("project_production_import_apply", {{"request", request}}); }
    void answers(json reply) {
        stand_in_.script("POST", "/v0/collab/projects/{}/production/imports/apply", {test::json_reply(200, reply)});
    }
    std::vector<test::HttpRequest> posted() const {
        return requests("POST", "/v0/collab/projects/" + kProjectText + "/production/imports/apply");
    }
    json answered_;
};

TEST_F(ProductionImportApply, SendsOneRequestAndVerifiesTheAnswer) {
    answers(answered_);
    const std::string shown = apply(import_request(skip_rows(2)));
    ASSERT_EQ(shown.rfind("json:", 0), 0u) << shown;
    EXPECT_EQ(json::parse(shown.substr(5))["revision"], 17);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].query,
              "note_contract=1&note_attachment_contract=2&note_agent_contract=1&result_version_contract=2");
    EXPECT_EQ(json::parse(posted()[0].body)["rows"].size(), 2u);

    json zero = answered_;
    zero["revision"] = 0;
    answers(zero);
    EXPECT_EQ(apply(import_request(skip_rows(1))), error("Production commit revision mismatch"));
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
