// The board records as the older description of the same contract tells
// them: its edge cases, run against the one set of codecs. Where the two
// tellings differ the newer holds; those cases say so.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/board_fixture.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

std::string state_with(std::string_view extra) {
    return R"({"schema":"production-tracking","version":1)" + std::string(extra) + "}";
}

TEST(SecondTelling, IntegersAndEnumerationSpellings) {
    const auto max = json::from_text<ProductionState>(state_with(R"(,"vocabulary_revision":18446744073709551615)"));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->vocabulary_revision, 18446744073709551615ULL);
    for (const char* bad : {"18446744073709551616", "-1", "1.0", "1e2", "\"5\""}) {
        EXPECT_FALSE(json::from_text<ProductionState>(state_with(std::string(R"(,"vocabulary_revision":)") + bad)))
            << bad;
    }
    EXPECT_EQ(*json::from_text<NoteStatus>(R"("open")"), NoteStatus::open);
    for (const char* bad : {R"("Open")", R"(" open")", "0"}) EXPECT_FALSE(json::from_text<NoteStatus>(bad)) << bad;
    EXPECT_EQ(*json::from_text<DeliveryPackageState>(R"("prepared")"), DeliveryPackageState::prepared);
    EXPECT_FALSE(json::from_text<DeliveryPackageState>(R"("delivered")"));
}

TEST(SecondTelling, OneBadRecordFailsTheWholeBoard) {
    const nlohmann::json board = nlohmann::json::parse(testing::full_board_text())["snapshot"];
    const auto fails = [&](const nlohmann::json::json_pointer& at, const nlohmann::json& value) {
        nlohmann::json changed = board;
        changed[at] = value;
        return !json::from_text<ProductionDocumentSnapshot>(changed.dump()) &&
               !json::from_value<ProductionDocumentSnapshot>(changed);
    };
    using P = nlohmann::json::json_pointer;
    EXPECT_TRUE(fails(P("/state/shots/1/due_target"), nullptr));
    EXPECT_TRUE(fails(P("/state/shots"), nullptr));
    EXPECT_TRUE(fails(P("/state/tasks/0/step"), nullptr));
    EXPECT_TRUE(fails(P("/state/versions/0/entity_revision"), 1));
    EXPECT_TRUE(fails(P("/state/notes/0/authored_by_agent"), nullptr));
    EXPECT_TRUE(fails(P("/state/notes/0/reactions/0/user_ids"), nullptr));
    EXPECT_TRUE(fails(P("/state/notes/0/reactions/0/extra"), 1));
    EXPECT_TRUE(fails(P("/state/delivery_packages/0/updated_at"), "t"));
    EXPECT_TRUE(fails(P("/state/delivery_packages/0/state"), "delivered"));
    EXPECT_TRUE(fails(P("/state/vocabulary/statuses/0/extra"), 1));
    EXPECT_TRUE(fails(P("/state/vocabulary/milestones"), nullptr));
    EXPECT_TRUE(fails(P("/state/playlists/0/items/0/order_key"), nullptr));
    EXPECT_TRUE(fails(P("/content_hash"), nullptr));

    // Read alike, refused only by the board check.
    nlohmann::json readable = board;
    readable["state"]["versions"][0]["review_status_revision"] = 0;
    readable["state"]["shots"][0]["assignment"]["assignees"][1]["user_id"] = "u-ana";
    EXPECT_TRUE(json::from_value<ProductionDocumentSnapshot>(readable));
}

TEST(SecondTelling, DefaultsOfTasksAndPlaylistsDiffer) {
    const char* const task =
        R"({"task_id":"t","shot_id":"s","name":"n","step":"s","status":"ready","entity_revision":1,)"
        R"("field_revisions":{"name":1,"name":2},"created_by_user_id":"u","created_at":"c","updated_at":"u"})";
    const auto read = json::from_text<ProductionTask>(task);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->description, "");
    // A map is free text to revision: a repeated field name keeps the later value.
    EXPECT_EQ(read->field_revisions.at("name"), 2u);
    EXPECT_EQ(text_error<ProductionPlaylist>(
                  R"({"playlist_id":"p","name":"n","items":[],"entity_revision":1,"field_revisions":{},)"
                  R"("created_by_user_id":"u","created_at":"c","updated_at":"u"})"),
              "missing field `description` at line 1 column 141");
}

TEST(SecondTelling, VersionsListNewestFirstStably) {
    std::vector<ProductionVersion> versions(4);
    const char* const created[] = {"2027-01-02T00:00:00Z", "2027-01-01T00:00:00Z", "2027-01-03T00:00:00Z",
                                   "2027-01-02T00:00:00Z"};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        versions[i].version_id = "v" + std::to_string(i);
        versions[i].shot_id = "s";
        versions[i].created_at = created[i];
    }
    std::vector<std::string> order;
    for (const ProductionVersion* v : versions_newest_first(versions, "s")) order.push_back(v->version_id);
    EXPECT_EQ(order, (std::vector<std::string>{"v2", "v0", "v3", "v1"}));
}

}  // namespace
}  // namespace tavik::production_contract
