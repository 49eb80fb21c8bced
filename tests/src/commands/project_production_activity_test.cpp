// The activity list as the page calls it: the request's checks in order,
// the query it sends, and the answers it refuses.

#include "commands/project_production_activity.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/identity_cache.hpp"
#include "server/project_production.hpp"
#include "src/commands/team_workspace_fixture.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_activity {
namespace {

using nlohmann::json;
using project::testing::synced_catalog_names::kProjectText;

ListProductionActivityRequest activity_request(json extra) {
    json request = {{"expectedProjectId", kProjectText}};
    request.update(extra);
    auto read = tavik::json::from_value<ListProductionActivityRequest>(request);
    EXPECT_TRUE(read) << request.dump();
    return read ? *read : ListProductionActivityRequest{};
}

TEST(ProductionActivityRequest, ChecksInOrderAndBuildsTheQuery) {
    struct Case {
        json request;
        std::string message;  // empty: passes
    };
    const std::vector<Case> cases = {
        {json::object(), ""},
        {{{"cursor", "12:3"}, {"limit", 1}}, ""},
        {{{"limit", 200}}, ""},
        {{{"limit", 0}}, "Production Activity limit must be between 1 and 200"},
        {{{"limit", 201}}, "Production Activity limit must be between 1 and 200"},
        {{{"cursor", "12"}}, "Production Activity cursor is invalid"},
        {{{"cursor", "12:"}}, "Production Activity cursor is invalid"},
        {{{"cursor", ":3"}}, "Production Activity cursor is invalid"},
        {{{"cursor", "12:3:4"}}, "Production Activity cursor is invalid"},
        {{{"cursor", "a:3"}}, "Production Activity cursor is invalid"},
        {{{"cursor", "12: 3"}}, "Production Activity cursor is invalid"},
        {{{"cursor", "x"}, {"entityKind", "shot"}}, "Production Activity cursor is invalid"},
        {{{"kind", "shot/update"}}, "Activity operation kind must be a safe stable ID"},
        {{{"entityKind", "shot"}}, "Activity entity kind and ID filters must be provided together"},
        {{{"entityId", "shot-1"}}, "Activity entity kind and ID filters must be provided together"},
        {{{"entityKind", "shot"}, {"entityId", "-s"}}, "Activity entity ID must be a safe stable ID"},
        {{{"actorUserId", ""}}, "Activity actor user ID must be a safe stable ID"},
        {{{"expectedProjectId", "_p"}}, "expected Project ID must be a safe stable ID"},
    };
    for (const auto& c : cases) {
        const auto checked = validate_request(activity_request(c.request));
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.request.dump() << ": " << checked.error();
        } else {
            EXPECT_EQ(checked ? std::string("passed") : checked.error(), c.message) << c.request.dump();
        }
    }
    EXPECT_EQ(activity_query(activity_request(json::object())), "");
    EXPECT_EQ(activity_query(activity_request({{"cursor", "1042:3"}, {"limit", 50}, {"actorUserId", "u_7"}})),
              "cursor=1042:3&limit=50&actor_user_id=u_7");
    EXPECT_EQ(activity_query(activity_request({{"kind", "shot.update"},
                                               {"entityKind", "delivery_package"},
                                               {"entityId", "dp-1"}})),
              "kind=shot.update&entity_kind=delivery_package&entity_id=dp-1");
    // The reader refuses what is not the record.
    EXPECT_FALSE(tavik::json::from_value<ListProductionActivityRequest>(
        json{{"expectedProjectId", kProjectText}, {"limit", 70000}}));
    EXPECT_FALSE(tavik::json::from_value<ListProductionActivityRequest>(
        json{{"expectedProjectId", kProjectText}, {"page", 2}}));
    EXPECT_FALSE(tavik::json::from_value<ListProductionActivityRequest>(
        json{{"expectedProjectId", kProjectText}, {"entityKind", "scene"}, {"entityId", "x"}}));
}

json entry(const std::string& id, std::uint64_t revision, const std::string& kind,
           const std::string& project = kProjectText) {
    return {{"activity_id", id},        {"document_id", "doc-1"},    {"project_id", project},
            {"commit_id", "c-" + id},   {"operation_id", "op-" + id}, {"operation_index", 0},
            {"revision", revision},     {"kind", kind},              {"actor_user_id", "u-ana"},
            {"entity_kind", "shot"},    {"entity_id", "shot-010"},   {"entity_code", "SH010"},
            {"summary", "Status set"},  {"changes", nullptr},        {"occurred_at", "2027-01-02T10:00:00Z"}};
}

class ProductionActivityList : public tavik::commands::testing::TeamWorkspaceFixture {
protected:
    void SetUp() override {
        TeamWorkspaceFixture::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
        tracker_ = test::StandInProductionTracker::install(stand_in_);
        json snapshot = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
        snapshot["project_id"] = kProjectText;
        tracker_->put(kProjectText, snapshot);
    }
    std::string list(json request) {
        if (request.is_object()) request["expectedProjectId"] = request.value("expectedProjectId", kProjectText);
        return call("project_production_activity_list", {{"request", request}});
    }
    json page(json request) {
        const std::string shown = list(std::move(request));
        EXPECT_EQ(shown.rfind("json:", 0), 0u) << shown;
        return shown.rfind("json:", 0) == 0 ? json::parse(shown.substr(5)) : json();
    }
    static std::vector<std::string> ids(const json& page) {
        std::vector<std::string> out;
        for (const auto& item : page.at("items")) out.push_back(item.at("operation_id"));
        return out;
    }
    // Commits through the server client, so the stand-in logs them as a
    // teammate's would be.
    void commit(const std::string& commit_id, json operations) {
        json body = {{"commit_id", commit_id},
                     {"expected_revision", tracker_->board(kProjectText)["revision"]},
                     {"operations", std::move(operations)}};
        auto done = runtime::block_on(server::project_production::commit(*client_, kProjectText, body, false));
        ASSERT_TRUE(done) << done.error().to_string();
    }
    void answers(json page) {
        stand_in_.script("GET", "/v0/collab/projects/{}/production/activity", {test::json_reply(200, page)});
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> seen;
        for (const auto& r : requests("GET", "/v0/collab/projects/" + kProjectText + "/production/activity")) {
            seen.push_back(r.target);
        }
        return seen;
    }
    std::shared_ptr<test::StandInProductionTracker> tracker_;
};

json status_update(const std::string& operation_id, const std::string& field, json value, std::uint64_t expected,
                  const std::string& shot = "shot-010") {
    return {{"kind", "shot.update"},
            {"operation_id", operation_id},
            {"shot_id", shot},
            {"patch", {{field, std::move(value)}}},
            {"expected_field_revisions", {{field, expected}}}};
}

TEST_F(ProductionActivityList, PagesTheServersLogNewestFirstWithItsFilters) {
    commit("c-1", json::array({status_update("op-1", "status", "done", 4),
                               status_update("op-2", "description", "Night", 1, "shot-020")}));
    commit("c-2", json::array({{{"kind", "note.resolve"}, {"operation_id", "op-3"}, {"note_id", "note-1"},
                                {"expected_status_revision", 2}}}));
    std::uint64_t status_revision = 0;
    const json board = tracker_->board(kProjectText);
    for (const auto& shot : board["state"]["shots"]) {
        if (shot["shot_id"] == "shot-010") status_revision = shot["field_revisions"]["status"];
    }
    commit("c-3", json::array({status_update("op-4", "status", "final", status_revision)}));

    const json first = page({{"limit", 3}});
    EXPECT_EQ(ids(first), (std::vector<std::string>{"op-4", "op-3", "op-2"}));
    EXPECT_EQ(first["has_more"], true);
    ASSERT_TRUE(first["next_cursor"].is_string());
    const json rest = page({{"limit", 3}, {"cursor", first["next_cursor"]}});
    EXPECT_EQ(ids(rest), (std::vector<std::string>{"op-1"}));
    EXPECT_EQ(rest["has_more"], false);
    EXPECT_TRUE(rest["next_cursor"].is_null());

    EXPECT_EQ(ids(page({{"kind", "note.resolve"}})), (std::vector<std::string>{"op-3"}));
    EXPECT_EQ(ids(page({{"entityKind", "shot"}, {"entityId", "shot-010"}})),
              (std::vector<std::string>{"op-4", "op-1"}));
    EXPECT_TRUE(ids(page({{"actorUserId", "u-nobody"}})).empty());
    // The positional form: all seven members, in order.
    EXPECT_EQ(ids(page(json::array({kProjectText, nullptr, 1, "shot.update", nullptr, nullptr, nullptr}))),
              (std::vector<std::string>{"op-4"}));

    const std::string path = "/v0/collab/projects/" + kProjectText + "/production/activity";
    const auto seen = targets();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], path + "?limit=3");
    EXPECT_EQ(seen[1], path + "?cursor=" + first["next_cursor"].get<std::string>() + "&limit=3");
    EXPECT_EQ(seen[5], path + "?limit=1&kind=shot.update");
}

TEST_F(ProductionActivityList, APositionalRequestOfAnotherLengthIsRefusedBeforeAnythingIsSent) {
    const std::string reader_refusal = list(json::array({kProjectText, nullptr, 1, nullptr, nullptr, nullptr}));
    EXPECT_EQ(reader_refusal.rfind("error:", 0), 0u) << reader_refusal;
    EXPECT_NE(reader_refusal.find("invalid length"), std::string::npos) << reader_refusal;
    for (const json& request : {json::array({kProjectText}),
                                json::array({kProjectText, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr}),
                                json::array()}) {
        const std::string answer = list(request);
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << request.dump() << " " << answer;
        EXPECT_NE(answer.find("invalid length"), std::string::npos) << request.dump() << " " << answer;
    }
    EXPECT_TRUE(targets().empty());
}

TEST_F(ProductionActivityList, AServerOutOfReachIsTheAnswerAndNothingIsKept) {
    tracker_->set_down(true);
    const std::string down = list(json::object());
    EXPECT_EQ(down.rfind("error:", 0), 0u) << down;
    EXPECT_FALSE(std::filesystem::exists(waiting_file_));
}

TEST_F(ProductionActivityList, RefusesAnswersThatBreakTheContractOrTheFilters) {
    const std::string path = "/v0/collab/projects/" + kProjectText + "/production/activity";
    const json page = {{"items", json::array({entry("a2", 9, "shot.update"), entry("a1", 8, "shot.update")})},
                       {"next_cursor", "8:0"},
                       {"has_more", true}};
    answers(page);
    const std::string shown = list({{"kind", "shot.update"}, {"limit", 2}});
    ASSERT_EQ(shown.rfind("json:", 0), 0u) << shown;
    EXPECT_EQ(json::parse(shown.substr(5))["items"].size(), 2u);

    answers({{"items", json::array({entry("a3", 9, "task.update")})}, {"next_cursor", nullptr}, {"has_more", false}});
    EXPECT_EQ(list({{"kind", "shot.update"}}), error("Production Activity response violated the requested filters"));

    answers({{"items", json::array()}, {"next_cursor", nullptr}, {"has_more", true}});
    EXPECT_EQ(list(json::object()), error("Production Activity pagination state is inconsistent"));

    answers({{"items", json::array({entry("a4", 9, "shot.update", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb")})},
             {"next_cursor", nullptr},
             {"has_more", false}});
    EXPECT_EQ(list(json::object()), error("Production Activity Project identity mismatch"));

    answers({{"items", json::array()}, {"has_more", false}, {"next_cursor", nullptr}});
    EXPECT_EQ(list({{"actorUserId", "u-zed"}}).rfind("json:", 0), 0u);

    EXPECT_EQ(targets(), (std::vector<std::string>{path + "?limit=2&kind=shot.update", path + "?kind=shot.update",
                                                   path, path, path + "?actor_user_id=u-zed"}));
}

TEST_F(ProductionActivityList, RequestFaultsComeBeforeTheGuards) {
    server::identity_cache::clear();
    EXPECT_EQ(list({{"expectedProjectId", "not-a-uuid"}, {"limit", 0}}),
              error("Production Activity limit must be between 1 and 200"));
    EXPECT_EQ(list(json::object()), error("Production Tracking requires a cached signed-in identity"));
    EXPECT_TRUE(targets().empty());
}

TEST_F(ProductionActivityList, AProjectIdThatIsNoUuidIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(list({{"expectedProjectId", "not-a-uuid"}}), error("expected Project ID is invalid"));
    EXPECT_TRUE(targets().empty());
}

}  // namespace
}  // namespace tavik::commands::project_production_activity
