// The playlist and delivery package commands as the page calls them.

#include "commands/project_production_planning.hpp"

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

namespace tavik::commands::project_production_planning {
namespace {

using nlohmann::json;
using project::testing::synced_catalog_names::kProject;
using project::testing::synced_catalog_names::kProjectText;

json planning_keys(const std::string& commit, json extra, const std::string& project = kProjectText) {
    json request = {{"expectedProjectId", project}, {"commitId", commit}, {"operationId", "op-" + commit},
                    {"expectedRevision", 17}};
    request.update(extra);
    return request;
}

json package(std::uint64_t playlist_revision, json item_ids) {
    return {{"deliveryPackage",
             {{"deliveryPackageId", "dp-1"}, {"playlistId", "pl-daily"}, {"name", "Client delivery 1"},
              {"expectedPlaylistRevision", playlist_revision}, {"expectedOrderedItemIds", item_ids}}}};
}

class ProductionPlanningCommands : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        auto registered = register_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        auto board = production_contract::testing::full_board();
        board.pending_on_device = false;
        board.snapshot.project_id = kProjectText;
        answered_ = *tavik::json::to_value(board);
        tracker_->put(kProjectText, answered_["snapshot"]);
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
    std::vector<test::HttpRequest> posted() const {
        return requests("POST", "/v0/collab/projects/" + kProjectText + "/production/commits");
    }

    std::shared_ptr<test::StandInProductionTracker> tracker_;
    std::filesystem::path store_;
    json answered_;
};

TEST_F(ProductionPlanningCommands, CommitsAndTheBoardEachMustShow) {
    struct Case {
        std::string command;
        json request;
        std::string answer;  // "json" or the error
    };
    const std::vector<Case> cases = {
        {"project_production_playlist_update",
         planning_keys("c-desc", {{"playlistId", "pl-daily"}, {"patch", {{"description", "Morning review"}}},
                                  {"expectedFieldRevisions", {{"description", 3}}}}),
         "json"},
        {"project_production_playlist_update",
         planning_keys("c-name", {{"playlistId", "pl-daily"}, {"patch", {{"name", "Dailies 5 Jan"}}},
                                  {"expectedFieldRevisions", {{"name", 1}}}}),
         "Production mutation did not apply playlists.name"},
        {"project_production_playlist_create",
         planning_keys("c-new", {{"playlist", {{"playlistId", "pl-new"}, {"name", "New"}, {"description", ""},
                                               {"items", json::array()}}}}),
         "Production mutation omitted requested playlists entity"},
        {"project_production_delivery_package_create", planning_keys("c-dp", package(2, {"item-1"})), "json"},
        {"project_production_delivery_package_create", planning_keys("c-dp2", package(3, {"item-1"})),
         "Production mutation returned a mismatched Delivery Package"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/collab/projects/{}/production/commits", {test::json_reply(200, answered_)});
        const std::size_t before = posted().size();
        const std::string shown = call(c.command, {{"request", c.request}});
        if (c.answer == "json") {
            EXPECT_EQ(shown.rfind("json:", 0), 0u) << c.command << ": " << shown;
        } else {
            EXPECT_EQ(shown, error(c.answer)) << c.command;
        }
        ASSERT_EQ(posted().size(), before + 1) << c.command;
    }
    EXPECT_EQ(json::parse(posted().at(0).body)["operations"][0].dump(),
              R"({"expected_field_revisions":{"description":3},"kind":"playlist.update","operation_id":"op-c-desc","patch":{"description":"Morning review"},"playlist_id":"pl-daily"})");
}

TEST_F(ProductionPlanningCommands, RequestFaultsComeFirstAndSendNothing) {
    EXPECT_EQ(call("project_production_playlist_update",
                   {{"request", planning_keys("c", {{"playlistId", "-p"}, {"patch", 1},
                                                    {"expectedFieldRevisions", json::object()}}, "nope")}}),
              error("Playlist ID must be a safe stable ID"));
    EXPECT_EQ(call("project_production_playlist_create",
                   {{"request", planning_keys("", {{"playlist", {{"playlistId", ""}, {"name", ""}, {"description", ""},
                                                                 {"items", json::array()}}}}, "nope")}}),
              error("commit ID must be a safe stable ID"));
    const std::string empty = call("project_production_delivery_package_create",
                                   {{"request", planning_keys("c", package(2, json::array()), "nope")}});
    EXPECT_EQ(empty.rfind("error:", 0), 0u) << empty;
    EXPECT_NE(empty, error("expected Project ID is invalid"));
    EXPECT_EQ(call("project_production_delivery_package_create",
                   {{"request", planning_keys("c", package(2, {"item-1"}), "nope")}}),
              error("expected Project ID is invalid"));
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace tavik::commands::project_production_planning
