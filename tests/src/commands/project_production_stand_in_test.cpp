// The device's preview apply against the stand-in tracker's own apply, on
// one fixture board: what both apply must agree (revisions aside, which
// only the server advances).

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_ops.hpp"
#include "support/product_server/production_tracker_board.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_ops {
namespace {

using nlohmann::json;

const json* stand_in_entry(const json& state, const std::string& collection, const std::string& id_member,
                           const std::string& id) {
    for (const auto& entry : state.at(collection)) {
        if (entry.value(id_member, std::string()) == id) return &entry;
    }
    return nullptr;
}

TEST(ProductionStandInApply, DeviceAndServerAgreeOnWhatTheyBothApply) {
    struct Case {
        std::string name;
        json operation;
        std::string collection;
        std::string id_member;
        std::string id;
        std::vector<std::string> fields;  // compared when the entry stays
    };
    json new_shot = *tavik::json::to_value(production_contract::testing::full_board().snapshot.state.shots.at(0));
    for (const char* bookkeeping : {"entity_revision", "field_revisions", "created_at", "updated_at",
                                    "created_by_user_id"}) {
        new_shot.erase(bookkeeping);
    }
    new_shot["shot_id"] = "shot-new";
    const std::vector<Case> cases = {
        {"shot.update",
         {{"kind", "shot.update"}, {"operation_id", "o1"}, {"shot_id", "shot-010"},
          {"patch", {{"status", "done"}, {"description", "Night"}}},
          {"expected_field_revisions", {{"status", 4}, {"description", 4}}}},
         "shots", "shot_id", "shot-010", {"status", "description", "code"}},
        {"shot.create", {{"kind", "shot.create"}, {"operation_id", "o2"}, {"shot", new_shot}}, "shots", "shot_id",
         "shot-new", {"code", "status", "description", "assignment", "trashed_at", "created_by_user_id"}},
        {"shot.purge",
         {{"kind", "shot.purge"}, {"operation_id", "o3"}, {"shot_id", "shot-020"}, {"expected_trashed_at_revision", 1}},
         "shots", "shot_id", "shot-020", {}},
        {"note.resolve",
         {{"kind", "note.resolve"}, {"operation_id", "o4"}, {"note_id", "note-1"}, {"expected_status_revision", 2}},
         "notes", "note_id", "note-1", {"status", "resolved_by_user_id", "resolved_at", "body"}},
    };
    const json base = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json device = base.at("state");
        ASSERT_TRUE(apply_one(device, c.operation, "u-ana", "2027-03-01T12:00:00Z"));
        test::production_tracker::TrackerBoard server;
        server.snapshot = base;
        const auto answer = server.commit(
            json{{"commit_id", "c-" + c.name}, {"expected_revision", 17}, {"operations", json::array({c.operation})}},
            "u-ana");
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        const json& served = server.snapshot.at("state");
        const json* mine = stand_in_entry(device, c.collection, c.id_member, c.id);
        const json* theirs = stand_in_entry(served, c.collection, c.id_member, c.id);
        ASSERT_EQ(mine == nullptr, theirs == nullptr);
        EXPECT_EQ(device.at(c.collection).size(), served.at(c.collection).size());
        if (mine == nullptr) continue;
        for (const auto& field : c.fields) EXPECT_EQ(mine->value(field, json()), theirs->value(field, json())) << field;
    }
}

}  // namespace
}  // namespace tavik::commands::project_production_ops
