#include "tavik-production-contract/models/playlist.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kPlaylist =
    R"({"playlist_id":"p1","name":"Dailies","description":"","items":[{"item_id":"i1","version_id":"v1",)"
    R"("order_key":"a0"}],"entity_revision":3,"field_revisions":{"items":3,"name":1},"created_by_user_id":"u1",)"
    R"("created_at":"2026-03-01T10:00:00Z","updated_at":"2026-03-02T10:00:00Z"})";

TEST(ProductionPlaylistCodec, TextAndValueTreeRoundTrips) {
    const auto playlist = json::from_text<ProductionPlaylist>(kPlaylist);
    ASSERT_TRUE(playlist) << playlist.error().to_string();
    EXPECT_EQ(playlist->items.at(0).order_key, "a0");
    EXPECT_EQ(*json::to_text(*playlist), kPlaylist);
    const auto tree = json::to_value(*playlist);
    EXPECT_EQ(*tree, nlohmann::json::parse(kPlaylist));
    EXPECT_EQ(*json::from_value<ProductionPlaylist>(*tree), *playlist);

    const std::string positional =
        R"(["p1","Dailies","",[["i1","v1","a0"]],3,{"items":3,"name":1},"u1","2026-03-01T10:00:00Z",)"
        R"("2026-03-02T10:00:00Z"])";
    EXPECT_EQ(*json::from_text<ProductionPlaylist>(positional), *playlist);
}

TEST(ProductionPlaylistCodec, EveryKeyIsRequiredAndNoneMayBeNull) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string tail = R"("created_by_user_id":"u1","created_at":"t","updated_at":"t"})";
    const std::vector<Case> cases = {
        {R"({"playlist_id":"p1","name":"n","items":[],"entity_revision":0,"field_revisions":{},)" + tail,
         "missing field `description` at line 1 column 143"},
        {R"({"playlist_id":"p1","name":"n","description":null,"items":[],"entity_revision":1,"field_revisions":{},)" +
             tail,
         "invalid type: null, expected a string at line 1 column 49"},
        {R"({"playlist_id":"p1","name":"n","description":"","items":[],"entity_revision":-1,"field_revisions":{},)" +
             tail,
         "invalid value: integer `-1`, expected u64 at line 1 column 79"},
        {R"({"playlist_id":"p1","name":"n","description":"","items":[],"entity_revision":1.5,"field_revisions":{},)" +
             tail,
         "invalid type: floating point `1.5`, expected u64 at line 1 column 80"},
        {R"({"playlist_id":"p1","name":"n","description":"","items":[],"entity_revision":1,"field_revisions":{"a":-2},)" +
             tail,
         "invalid value: integer `-2`, expected u64 at line 1 column 104"},
        {R"({"playlist_id":"p1","playlistId":"p1"})",
         "unknown field `playlistId`, expected one of `playlist_id`, `name`, `description`, `items`, "
         "`entity_revision`, `field_revisions`, `created_by_user_id`, `created_at`, `updated_at` at line 1 column 32"},
        {R"(["p1","n","",[],1,{},"u1","t"])",
         "invalid length 8, expected struct ProductionPlaylist with 9 elements at line 1 column 30"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<ProductionPlaylist>(c.text), c.error) << c.text;
}

TEST(ProductionPlaylistCodec, ValueTreesAreReadAsStrictlyAsText) {
    auto tree = nlohmann::json::parse(kPlaylist);
    tree["entity_revision"] = nlohmann::json::parse("18446744073709551615");
    EXPECT_TRUE(json::from_value<ProductionPlaylist>(tree));
    struct Case {
        nlohmann::json value;
        std::string error;
    };
    auto extra = nlohmann::json::parse(kPlaylist);
    extra["trashed_by"] = "u2";
    auto negative = nlohmann::json::parse(kPlaylist);
    negative["field_revisions"]["name"] = -1;
    const std::vector<Case> cases = {
        {extra, "unknown field `trashed_by`, expected one of `playlist_id`, `name`, `description`, `items`, "
                "`entity_revision`, `field_revisions`, `created_by_user_id`, `created_at`, `updated_at`"},
        {negative, "invalid value: integer `-1`, expected u64"},
        {nlohmann::json::parse(R"(["p1","n","",[],1,{},"u1","t","t","extra"])"),
         "invalid length 10, expected fewer elements in array"},
        {nlohmann::json("p1"), "invalid type: string \"p1\", expected struct ProductionPlaylist"},
    };
    for (const Case& c : cases) {
        const auto read = json::from_value<ProductionPlaylist>(c.value);
        ASSERT_FALSE(read) << c.value.dump();
        EXPECT_EQ(read.error().to_string(), c.error) << c.value.dump();
    }
    EXPECT_EQ(text_error<ProductionPlaylist>(R"(["p1","n","",[],18446744073709551616,{},"u1","t","t"])"),
              "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 36");
}

TEST(ProductionPlaylistItemCodec, ThreeRequiredTexts) {
    EXPECT_EQ(*json::from_text<ProductionPlaylistItem>(R"(["i","v",""])"), (ProductionPlaylistItem{"i", "v", ""}));
    EXPECT_EQ(text_error<ProductionPlaylistItem>(R"({"item_id":"i","version_id":"v"})"),
              "missing field `order_key` at line 1 column 32");
    EXPECT_EQ(text_error<ProductionPlaylistItem>(R"({"item_id":"i","version_id":"v","order_key":"k","x":1})"),
              "unknown field `x`, expected one of `item_id`, `version_id`, `order_key` at line 1 column 51");
    EXPECT_EQ(text_error<ProductionPlaylistItem>(R"({"item_id":"i","item_id":"j"})"),
              "duplicate field `item_id` at line 1 column 24");
    EXPECT_EQ(text_error<ProductionPlaylistItem>(R"({"item_id":"i","version_id":"v","order_key":7})"),
              "invalid type: integer `7`, expected a string at line 1 column 45");
    EXPECT_EQ(text_error<ProductionPlaylistItem>(R"(["i","v","k","extra"])"),
              "trailing characters at line 1 column 14");
}

}  // namespace
}  // namespace tavik::production_contract
