#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production_tracking/project_production_planning_validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

std::vector<PlaylistItemInput> items(std::size_t count) {
    std::vector<PlaylistItemInput> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out.push_back({"i" + n, "v" + n, "k" + n});
    }
    return out;
}

std::string items_error(const std::vector<PlaylistItemInput>& list) {
    auto value = playlist_items_value(list);
    return value ? std::string() : value.error();
}

TEST(ProductionPlaylistNormaliseTest, ItemLimitsAndUniqueness) {
    EXPECT_EQ(items_error(items(10000)), "");
    auto over = items(10001);
    over[0].item_id = "bad id";
    EXPECT_EQ(items_error(over), "Playlist items exceed the supported limit");
    EXPECT_EQ(*playlist_items_value({}), Json::array());

    const auto with = [](void (*change)(std::vector<PlaylistItemInput>&)) {
        auto list = items(2);
        change(list);
        return items_error(list);
    };
    const std::string unique = "Playlist item IDs, Version IDs, and order keys must be unique";
    EXPECT_EQ(with([](auto& l) { l[1].version_id = "v0"; }), unique);
    EXPECT_EQ(with([](auto& l) { l[1].order_key = "k0"; }), unique);
    EXPECT_EQ(with([](auto& l) { l[1].item_id = "i0"; }), unique);
    EXPECT_EQ(with([](auto& l) { l[1].order_key = "k0 "; }), "");
    EXPECT_EQ(with([](auto& l) { l[1].item_id = "-i"; }), "Playlist item ID must be a safe stable ID");
    EXPECT_EQ(with([](auto& l) { l[1].version_id = "vé"; }), "Playlist item Version ID must be a safe stable ID");
    EXPECT_EQ(with([](auto& l) { l[1].order_key = " "; }), "Playlist item order key must be non-blank");
    EXPECT_EQ(with([](auto& l) { l[1].order_key = std::string(257, 'k'); }),
              "Playlist item order key exceeds the supported length");
}

TEST(ProductionPlaylistNormaliseTest, NewPlaylistValue) {
    const auto error = [](PlaylistInput input) {
        auto value = playlist_value(std::move(input));
        return value ? std::string() : value.error();
    };
    auto value = playlist_value({"p1", "  Dailies  ", "", items(1)});
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"description":"","items":[{"item_id":"i0","order_key":"k0","version_id":"v0"}],
                                     "name":"  Dailies  ","playlist_id":"p1"})"));
    EXPECT_EQ(error({"p 1", "n", "", {}}), "Playlist ID must be a safe stable ID");
    EXPECT_EQ(error({"p1", "   ", "", {}}), "Playlist name must be non-blank");
    EXPECT_EQ(error({"p1", std::string(256, 'n'), std::string(10000, 'd'), {}}), "");
    EXPECT_EQ(error({"p1", std::string(257, 'n'), "", {}}), "Playlist name exceeds the supported length");
    EXPECT_EQ(error({"p1", "n", std::string(10001, 'd'), {}}), "Playlist description exceeds the supported length");
}

TEST(ProductionPlaylistNormaliseTest, PatchPreconditionsAndFields) {
    const auto error = [](Json patch, std::map<std::string, std::uint64_t> revisions) {
        auto value = normalize_playlist_patch(std::move(patch), std::move(revisions));
        return value ? std::string() : value.error();
    };
    const std::string precondition = "every patched Playlist field needs exactly one positive revision precondition";
    EXPECT_EQ(error({{"name", "N"}}, {}), precondition);
    EXPECT_EQ(error({{"name", "N"}}, {{"name", 0}}), precondition);
    EXPECT_EQ(error({{"name", "N"}}, {{"name", 1}, {"description", 1}}), precondition);
    EXPECT_EQ(error(Json::object(), {}), precondition);
    EXPECT_EQ(error("x", {}), "Playlist patch must be an object");
    EXPECT_EQ(error({{"status", "x"}}, {{"status", 1}}), "unsupported Playlist patch field: status");
    EXPECT_EQ(error({{"name", nullptr}}, {{"name", 1}}), "Playlist name must be text");
    EXPECT_EQ(error({{"name", std::string(257, 'n')}}, {{"name", 1}}), "");
    EXPECT_EQ(error({{"description", nullptr}}, {{"description", 1}}), "Playlist description must be text");
    EXPECT_EQ(error({{"description", ""}}, {{"description", 1}}), "");
    EXPECT_EQ(error({{"name", " "}, {"description", 1}}, {{"name", 1}, {"description", 1}}),
              "Playlist description must be text");
    const std::string snake = error({{"items", Json::parse(R"([{"item_id":"i","versionId":"v","orderKey":"k"}])")}}, {{"items", 1}});
    EXPECT_TRUE(snake.starts_with("invalid Playlist items patch: ")) << snake;
    const Json too_many(std::vector<Json>(10001, Json{{"itemId", "i"}, {"versionId", "v"}, {"orderKey", "k"}}));
    EXPECT_EQ(error({{"items", too_many}}, {{"items", 1}}), "Playlist items exceed the supported limit");

    auto normalized = normalize_playlist_patch(
        {{"name", "N"}, {"items", Json::parse(R"([{"itemId":"i","versionId":"v","orderKey":"k"}])")}},
        {{"name", 3}, {"items", 4}});
    ASSERT_TRUE(normalized) << normalized.error();
    EXPECT_EQ(normalized->first, Json::parse(R"({"items":[{"item_id":"i","order_key":"k","version_id":"v"}],"name":"N"})"));
    EXPECT_EQ(normalized->second, Json::parse(R"({"items":4,"name":3})"));
}

TEST(ProductionDeliveryNormaliseTest, PackageChecksInOrder) {
    const auto error = [](DeliveryPackageInput input) {
        auto value = delivery_package_value(std::move(input));
        return value ? std::string() : value.error();
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 10000; ++i) ids.push_back("i" + std::to_string(i));
    EXPECT_EQ(error({"d1", "p1", "Client", 2, ids}), "");
    auto over = ids;
    over.push_back("bad id");
    EXPECT_EQ(error({"d1", "p1", "Client", 2, over}), "expected ordered Playlist item IDs exceed the supported limit");
    EXPECT_EQ(error({"d1", "p1", "Client", 0, {"bad id"}}), "expected Playlist revision must be positive");
    EXPECT_EQ(error({"d1", "p1", "Client", 1, {"a", "a"}}), "expected ordered Playlist item IDs must be unique");
    EXPECT_EQ(error({"d1", "p1", "Client", 1, {"a", "b c"}}), "expected ordered Playlist item IDs must be a safe stable ID");
    EXPECT_EQ(error({"d1", "p1", "Client", 1, {}}), "expected ordered Playlist item IDs must not be empty");
    EXPECT_EQ(error({"d 1", "p1", "Client", 1, {"a"}}), "Delivery Package ID must be a safe stable ID");
    EXPECT_EQ(error({"d1", ":p", "Client", 1, {"a"}}), "Delivery Package Playlist ID must be a safe stable ID");
    EXPECT_EQ(error({"d1", "p1", "", 1, {"a"}}), "Delivery Package name must be non-blank");
    EXPECT_EQ(error({"d1", "p1", std::string(257, 'n'), 1, {"a"}}), "Delivery Package name exceeds the supported length");

    auto value = delivery_package_value({"d1", "p1", "Client", 2, {"b", "a"}});
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"delivery_package_id":"d1","expected_ordered_item_ids":["b","a"],
                                     "expected_playlist_revision":2,"name":"Client","playlist_id":"p1"})"));
}

}  // namespace
}  // namespace tavik::commands::production_tracking
