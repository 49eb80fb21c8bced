// The task, version and note commands as the page calls them: their own
// checks in order, the endpoint each uses, and the board each must see.

#include "commands/project_production_entities.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_entities {
namespace {

using nlohmann::json;
using project::testing::synced_catalog_names::kProject;
using project::testing::synced_catalog_names::kProjectText;

json entity_keys(const std::string& commit, json extra, const std::string& project = kProjectText) {
    json request = {{"expectedProjectId", project}, {"commitId", commit}, {"operationId", "op-" + commit},
                    {"expectedRevision", 17}};
    request.update(extra);
    return request;
}

template <class Request>
Request read_entity(const json& request) {
    auto read = tavik::json::from_value<Request>(request);
    EXPECT_TRUE(read) << request.dump() << ": " << (read ? "" : read.error().to_string());
    return read ? *read : Request{};
}

template <class Request>
std::string fault_of(Checked<json> (*build)(const Request&), const json& request) {
    auto built = build(read_entity<Request>(request));
    return built ? std::string("passed") : built.error();
}

TEST(ProductionEntityBodies, OwnChecksInOrder) {
    const std::string long_body(100001, 'x');
    EXPECT_EQ(fault_of(&task_update_body, entity_keys("-c", {{"taskId", "t/1"}, {"patch", 1},
                                                              {"expectedFieldRevisions", json::object()}})),
              "commit ID must be a safe stable ID");
    EXPECT_EQ(fault_of(&task_update_body, entity_keys("c", {{"taskId", "t/1"}, {"patch", 1},
                                                             {"expectedFieldRevisions", json::object()}})),
              "Task ID must be a safe stable ID");
    EXPECT_EQ(fault_of(&version_update_body, entity_keys("c", {{"versionId", "ver-1"}, {"title", "   "},
                                                                {"expectedMetadataRevision", 0}})),
              "Version title must contain 1–256 characters");
    EXPECT_EQ(fault_of(&version_update_body, entity_keys("c", {{"versionId", "ver-1"}, {"title", "Cut"},
                                                                {"expectedMetadataRevision", 0}})),
              "Version metadata revision is required");
    std::string accents;
    for (int i = 0; i < 256; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(fault_of(&version_update_body, entity_keys("c", {{"versionId", "ver-1"}, {"title", accents},
                                                                {"expectedMetadataRevision", 1}})),
              "passed");
    EXPECT_EQ(fault_of(&version_update_body, entity_keys("c", {{"versionId", "ver-1"}, {"title", accents + "e"},
                                                                {"expectedMetadataRevision", 1}})),
              "Version title must contain 1–256 characters");
    EXPECT_EQ(fault_of(&version_review_body, entity_keys("c", {{"versionId", "ver-1"}, {"reviewStatus", "maybe"},
                                                                {"expectedReviewStatusRevision", 0}})),
              "Version review revision precondition must be positive");
    EXPECT_EQ(fault_of(&note_update_body, entity_keys("c", {{"noteId", "note-1"}, {"body", long_body},
                                                             {"expectedBodyRevision", 0}})),
              "Note body is too long");
    EXPECT_EQ(fault_of(&note_update_body, entity_keys("c", {{"noteId", "note-1"}, {"body", std::string(100000, 'x')},
                                                             {"expectedBodyRevision", 0}})),
              "Note body revision precondition must be positive");
    EXPECT_EQ(fault_of(&note_delete_body, entity_keys("c", {{"noteId", "note-1"}, {"expectedBodyRevision", 0},
                                                             {"expectedStatusRevision", 0}})),
              "Note body revision precondition must be positive");
    EXPECT_EQ(fault_of(&note_resolve_body, entity_keys("c", {{"noteId", "note-1"}, {"expectedStatusRevision", 0}})),
              "Note status revision precondition must be positive");

    // A title is sent trimmed; metadata lists only when given, empty included.
    auto titled = version_update_body(read_entity<ChangeVersionRequest>(
        entity_keys("c", {{"versionId", "ver-1"}, {"title", "  First pass \n"}, {"expectedMetadataRevision", 2}})));
    ASSERT_TRUE(titled) << titled.error();
    EXPECT_EQ((*titled)["operations"][0]["title"], "First pass");
    auto noted = note_update_body(read_entity<UpdateNoteRequest>(entity_keys(
        "c", {{"noteId", "note-1"}, {"body", "b"}, {"expectedBodyRevision", 2}, {"mentionUserIds", json::array()}})));
    ASSERT_TRUE(noted) << noted.error();
    EXPECT_EQ((*noted)["operations"][0].dump(),
              R"({"body":"b","expected_body_revision":2,"kind":"note.update","mention_user_ids":[],"note_id":"note-1","operation_id":"op-c"})");
}

class ProductionEntityCommands : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        tracker_->put(kProjectText, *tavik::json::to_value(answered().snapshot));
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
    static production_contract::ProductionCommitResult answered() {
        auto board = production_contract::testing::full_board();
        board.pending_on_device = false;
        board.snapshot.project_id = kProjectText;
        return board;
    }
    // The next POST to `endpoint` answers the fixture board unchanged.
    void answers_fixture(const std::string& endpoint) {
        stand_in_.script("POST", "/v0/collab/projects/{}/production/" + endpoint,
                         {test::json_reply(200, *tavik::json::to_value(answered()))});
    }
    std::vector<test::HttpRequest> posted(const std::string& endpoint) const {
        return requests("POST", "/v0/collab/projects/" + kProjectText + "/production/" + endpoint);
    }

    std::shared_ptr<test::StandInProductionTracker> tracker_;
    std::filesystem::path store_;
};

TEST_F(ProductionEntityCommands, CommitsAndTheBoardEachMustShow) {
    // The stand-in resolves notes itself.
    const std::string resolved = call("project_production_note_resolve",
                                      {{"request", entity_keys("c-resolve", {{"noteId", "note-2"},
                                                                             {"expectedStatusRevision", 1}})}});
    ASSERT_EQ(resolved.rfind("json:", 0), 0u) << resolved;
    EXPECT_EQ(json::parse(resolved.substr(5))["revision"], 18);

    struct Case {
        std::string command;
        std::string endpoint;
        json request;
        std::string answer;  // "json" or the error
    };
    const std::vector<Case> cases = {
        {"project_production_version_update", "commits",
         entity_keys("c-title", {{"versionId", "ver-1"}, {"title", "  First pass "}, {"expectedMetadataRevision", 2}}),
         "json"},
        {"project_production_version_update", "commits",
         entity_keys("c-title2", {{"versionId", "ver-1"}, {"title", "Second"}, {"expectedMetadataRevision", 2}}),
         "Production mutation did not apply versions.title"},
        {"project_production_version_review", "reviews",
         entity_keys("c-review", {{"versionId", "ver-1"}, {"reviewStatus", "changes_requested"},
                                  {"expectedReviewStatusRevision", 1}}),
         "json"},
        {"project_production_version_review", "reviews",
         entity_keys("c-review2", {{"versionId", "ver-1"}, {"reviewStatus", "changes_requested"},
                                   {"expectedReviewStatusRevision", 2}}),
         "Production mutation did not advance versions status"},
        {"project_production_version_delete", "commits", entity_keys("c-delete", {{"versionId", "ver-1"}}), "json"},
        {"project_production_note_delete", "commits",
         entity_keys("c-note-delete", {{"noteId", "note-1"}, {"expectedBodyRevision", 2}, {"expectedStatusRevision", 2}}),
         "Production mutation did not delete the requested Note"},
        {"project_production_note_reaction_set", "commits",
         entity_keys("c-react", {{"noteId", "note-1"}, {"emoji", "\xF0\x9F\x91\x80"}, {"active", false}}),
         "json"},
        {"project_production_note_reaction_set", "commits",
         entity_keys("c-react2", {{"noteId", "note-1"}, {"emoji", "\xF0\x9F\x91\x80"}, {"active", true}}),
         "Production mutation did not apply the requested Note reaction"},
    };
    for (const auto& c : cases) {
        answers_fixture(c.endpoint);
        const std::size_t before = posted(c.endpoint).size();
        const std::string shown = call(c.command, {{"request", c.request}});
        if (c.answer == "json") {
            EXPECT_EQ(shown.rfind("json:", 0), 0u) << c.command << ": " << shown;
        } else {
            EXPECT_EQ(shown, error(c.answer)) << c.command;
        }
        ASSERT_EQ(posted(c.endpoint).size(), before + 1) << c.command;
    }
    const json review = json::parse(posted("reviews").at(0).body);
    EXPECT_EQ(review.dump(),
              R"({"commit_id":"c-review","expected_revision":17,"operation":{"expected_review_status_revision":1,"kind":"version.review","operation_id":"op-c-review","review_status":"changes_requested","version_id":"ver-1"}})");
    const json deleted = json::parse(posted("commits").at(3).body);
    EXPECT_EQ(deleted["operations"][0]["expected_document_revision"], 17);
}

TEST_F(ProductionEntityCommands, GuardsComeAfterTheRequestsOwnChecks) {
    EXPECT_EQ(call("project_production_note_resolve",
                   {{"request", entity_keys("c", {{"noteId", "note-2"}, {"expectedStatusRevision", 0}}, "nope")}}),
              error("Note status revision precondition must be positive"));
    EXPECT_EQ(call("project_production_note_resolve",
                   {{"request", entity_keys("c", {{"noteId", "note-2"}, {"expectedStatusRevision", 1}}, "nope")}}),
              error("expected Project ID is invalid"));
    EXPECT_EQ(tracker_->requests().size(), 0u);
}

}  // namespace
}  // namespace tavik::commands::project_production_entities
