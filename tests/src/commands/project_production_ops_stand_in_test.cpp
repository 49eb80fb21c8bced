// The device's preview apply against the stand-in tracker's own apply, on
// one board, for every kind the stand-in knows: both must agree on what
// both apply (the server alone advances revisions).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/project_production_ops.hpp"
#include "support/product_server/production_tracker_board.hpp"

namespace tavik::commands::project_production_ops {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNow = "2027-03-01T12:00:00Z";

Json stand_in_fixture() {
    return Json::parse(R"({"document_id":"d1","project_id":"p1","revision":4,"schema_version":1,
      "content_hash":"0000000000000000000000000000000000000000000000000000000000000000",
      "state":{"schema":"production-tracking","version":1,
        "shots":[{"shot_id":"s1","code":"A","status":"todo","sequence":null,"trashed_at":"2027-02-01T00:00:00Z",
                  "entity_revision":2,"field_revisions":{"code":1,"status":2,"trashed_at":2},
                  "created_by_user_id":"u0","created_at":"2027-01-01T00:00:00Z","updated_at":"2027-01-02T00:00:00Z"},
                 {"shot_id":"s2","code":"B","status":"todo","entity_revision":1,"field_revisions":{},
                  "created_by_user_id":"u0","created_at":"2027-01-01T00:00:00Z","updated_at":"2027-01-02T00:00:00Z"}],
        "tasks":[],"versions":[],
        "notes":[{"note_id":"n1","shot_id":"s2","body":"b","body_revision":1,"status":"open","status_revision":3,
                  "resolved_by_user_id":null,"resolved_at":null}],
        "imports":[]}})");
}

const Json* entry_of(const Json& state, const char* collection, const char* id_member, const Json& id) {
    for (const Json& entry : state.at(collection)) {
        if (entry.value(id_member, Json()) == id) return &entry;
    }
    return nullptr;
}

TEST(ProductionOpsStandInTest, DeviceAndServerAgreeOnWhatBothApply) {
    struct Case {
        Json operation;
        const char* collection;
        const char* id_member;
        std::vector<std::string> compared;  // members both must hold alike; empty: the entry is gone
    };
    const std::vector<Case> cases = {
        {{{"kind", "shot.create"},
          {"operation_id", "o1"},
          {"shot", {{"shot_id", "s3"}, {"code", "C"}, {"status", "wip"}, {"description", "new"}}}},
         "shots", "shot_id",
         {"shot_id", "code", "status", "description", "created_by_user_id", "created_at", "updated_at"}},
        {{{"kind", "shot.update"},
          {"operation_id", "o2"},
          {"shot_id", "s1"},
          {"patch", {{"code", "Z"}, {"sequence", "sq"}}},
          {"expected_field_revisions", {{"code", 1}, {"sequence", 2}}}},
         "shots", "shot_id", {"shot_id", "code", "sequence", "status", "updated_at", "created_at"}},
        {{{"kind", "shot.purge"}, {"operation_id", "o3"}, {"shot_id", "s1"}, {"expected_trashed_at_revision", 2}},
         "shots", "shot_id", {}},
        {{{"kind", "note.resolve"}, {"operation_id", "o4"}, {"note_id", "n1"}, {"expected_status_revision", 3}},
         "notes", "note_id", {"status", "resolved_by_user_id", "resolved_at", "body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation.dump());
        test::production_tracker::TrackerBoard server;
        server.snapshot = stand_in_fixture();
        server.now = std::string(kNow);
        const auto answer = server.commit({{"commit_id", "c1"}, {"expected_revision", 4}, {"operations", Json::array({c.operation})}}, "u1");
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        const Json& server_state = answer.body.at("snapshot").at("state");

        Json device_state = stand_in_fixture().at("state");
        ASSERT_TRUE(apply_one(device_state, c.operation, "u1", kNow));

        const char* id_name = c.id_member;
        const Json id = c.operation.contains("shot") ? c.operation["shot"][id_name] : c.operation[id_name];
        const Json* on_server = entry_of(server_state, c.collection, id_name, id);
        const Json* on_device = entry_of(device_state, c.collection, id_name, id);
        EXPECT_EQ(server_state.at(c.collection).size(), device_state.at(c.collection).size());
        if (c.compared.empty()) {
            EXPECT_EQ(on_server, nullptr);
            EXPECT_EQ(on_device, nullptr);
            continue;
        }
        ASSERT_NE(on_server, nullptr);
        ASSERT_NE(on_device, nullptr);
        for (const std::string& member : c.compared) {
            EXPECT_EQ(on_device->value(member, Json("absent")), on_server->value(member, Json("absent"))) << member;
        }
    }
}

// Two edits of one field made while offline: the second expected the
// revision the first one saw, so once the first went up it conflicts
// unless it follows the first.
TEST(ProductionOpsStandInTest, AFollowedEditOfTheSameFieldGoesThrough) {
    const auto edit = [](const char* commit, const char* code) {
        return Json{{"commit_id", commit},
                    {"expected_revision", 4},
                    {"operations", Json::array({{{"kind", "shot.update"},
                                                 {"operation_id", std::string("op-") + commit},
                                                 {"shot_id", "s1"},
                                                 {"patch", {{"code", code}}},
                                                 {"expected_field_revisions", {{"code", 1}}}}})}};
    };
    const Json first = edit("c1", "B");
    const Json later = edit("c2", "C");

    test::production_tracker::TrackerBoard unfollowed;
    unfollowed.snapshot = stand_in_fixture();
    ASSERT_EQ(unfollowed.commit(first, "u1").status, 200);
    EXPECT_EQ(unfollowed.commit(later, "u1").status, 409);

    test::production_tracker::TrackerBoard server;
    server.snapshot = stand_in_fixture();
    const auto answered = server.commit(first, "u1");
    ASSERT_EQ(answered.status, 200);
    Json followed = later;
    follow(followed, first, answered.body.at("snapshot").at("state"));
    EXPECT_EQ(followed["operations"][0]["expected_field_revisions"]["code"], 3);
    const auto second = server.commit(followed, "u1");
    ASSERT_EQ(second.status, 200) << second.body.dump();
    EXPECT_EQ(second.body.at("snapshot").at("state").at("shots")[0]["code"], "C");
}

}  // namespace
}  // namespace tavik::commands::project_production_ops
