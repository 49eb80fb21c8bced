#include "production_tracking/project_production_planning_validation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

template <class T>
std::string planning_request_error(const Json& value) {
    auto read = json::from_value<T>(value);
    return read ? std::string() : read.error().to_string();
}

Json planning_request(Json body) {
    body["expectedProjectId"] = "proj-1";
    body["commitId"] = "c1";
    body["operationId"] = "op1";
    body["expectedRevision"] = 0;
    return body;
}

TEST(PlaylistRequests, EveryKeyRequiredAndNoOther) {
    const Json playlist = Json::parse(R"({"playlistId":"pl1","name":"Dailies","description":"",
        "items":[{"itemId":"i1","versionId":"v1","orderKey":"a0"}]})");
    const auto create = json::from_value<CreatePlaylistRequest>(planning_request({{"playlist", playlist}}));
    ASSERT_TRUE(create) << create.error().to_string();
    EXPECT_EQ(create->playlist.items[0].order_key, "a0");

    struct Case {
        const char* pointer;
        Json value;  // a discarded value removes the key
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/description", Json(Json::value_t::discarded), "missing field `description`"},
        {"/items", Json(Json::value_t::discarded), "missing field `items`"},
        {"/items", nullptr, "invalid type: null, expected a sequence"},
        {"/items", Json::array(), ""},
        {"/items/0/id", "i1", "unknown field `id`, expected one of `itemId`, `versionId`, `orderKey`"},
        {"/items/0/orderKey", Json(Json::value_t::discarded), "missing field `orderKey`"},
        {"/playlist_id", "pl1", "unknown field `playlist_id`"},
    };
    for (const Case& c : cases) {
        Json changed = playlist;
        const Json::json_pointer at(c.pointer);
        if (c.value.is_discarded()) {
            changed[at.parent_pointer()].erase(at.back());
        } else {
            changed[at] = c.value;
        }
        EXPECT_EQ(planning_request_error<PlaylistInput>(changed).substr(0, c.error.size()), c.error) << c.pointer;
    }

    for (const Json& patch : {Json(nullptr), Json::array(), Json("x"), Json(1)}) {
        EXPECT_TRUE(json::from_value<UpdatePlaylistRequest>(
            planning_request({{"playlistId", "pl1"}, {"patch", patch}, {"expectedFieldRevisions", Json::object()}})));
    }
    for (const Json& revisions : {Json(nullptr), Json{{"items", -1}}}) {
        EXPECT_FALSE(json::from_value<UpdatePlaylistRequest>(
            planning_request({{"playlistId", "pl1"}, {"patch", Json::object()}, {"expectedFieldRevisions", revisions}})))
            << revisions;
    }
}

TEST(DeliveryPackageRequests, ReadFormOnly) {
    Json package = Json::parse(R"({"deliveryPackageId":"dp1","playlistId":"pl1","name":"Client",
        "expectedPlaylistRevision":0,"expectedOrderedItemIds":[]})");
    const auto create =
        json::from_value<CreateDeliveryPackageRequest>(planning_request({{"deliveryPackage", package}}));
    ASSERT_TRUE(create) << create.error().to_string();
    EXPECT_EQ(create->delivery_package.expected_playlist_revision, 0u);
    for (const Json& revision : {Json(-1), Json(1.5), Json(1e2), Json("3")}) {
        package["expectedPlaylistRevision"] = revision;
        EXPECT_FALSE(json::from_value<DeliveryPackageInput>(package)) << revision;
    }
    EXPECT_EQ(planning_request_error<CreateDeliveryPackageRequest>(planning_request({{"delivery_package", Json::object()}}))
                  .substr(0, 32),
              "unknown field `delivery_package`");
}

}  // namespace
}  // namespace tavik::commands::production_tracking
