// The activity list as the page calls it: the request's checks in order,
// the query it sends, and the answers it refuses.

#include "commands/project_production_activity.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/identity_cache.hpp"
#include "src/commands/team_workspace_fixture.hpp"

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
    }
    std::string list(json request) {
        request["expectedProjectId"] = request.value("expectedProjectId", kProjectText);
        return call("project_production_activity_list", {{"request", request}});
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
};

TEST_F(ProductionActivityList, AnswersThePageAndRefusesWhatDoesNotMatch) {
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
