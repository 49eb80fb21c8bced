#include "commands/project_production_effect.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_effect {
namespace {

using nlohmann::json;

// The full board as the server answered it (the fixture is marked as made
// on the device).
ProductionCommitResult answered() {
    ProductionCommitResult result = production_contract::testing::full_board();
    result.pending_on_device = false;
    return result;
}

TEST(ProductionEffect, TrashedAtMatchesAsAnInstantAndNoOtherField) {
    const json utc = "2027-01-05T10:00:00Z";
    const json offset = "2027-01-05T12:00:00+02:00";
    EXPECT_TRUE(shot_field_matches("trashed_at", &offset, utc));
    EXPECT_FALSE(shot_field_matches("description", &offset, utc));
    const json later = "2027-01-05T12:00:00.001+02:00";
    EXPECT_FALSE(shot_field_matches("trashed_at", &later, utc));
    EXPECT_FALSE(shot_field_matches("trashed_at", nullptr, utc));
    const json null_value = nullptr;
    EXPECT_TRUE(shot_field_matches("trashed_at", &null_value, null_value));
}

TEST(ProductionEffect, ShotEffectsNameTheFirstFieldNotApplied) {
    const ProductionCommitResult result = answered();
    EXPECT_TRUE(require_shot_effects(result, {{"shot-010", std::nullopt}}));
    EXPECT_TRUE(require_shot_effects(result, {{"shot-010", json{{"status", "wip"}}}}));
    auto differs = require_shot_effects(result, {{"shot-010", json{{"code", "other"}, {"status", "done"}}}});
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error(), "Production commit did not apply Shot field: code");
    auto missing = require_shot_effects(result, {{"shot-missing", std::nullopt}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Production commit omitted a requested Shot");
    ProductionCommitResult pending;
    pending.pending_on_device = true;
    EXPECT_TRUE(require_shot_effects(pending, {{"shot-missing", std::nullopt}}));
}

TEST(ProductionEffect, EntityFieldsAndAdvancedStatus) {
    ProductionCommitResult result = answered();
    const auto& version = result.snapshot.state.versions.at(0);
    const json tree = *tavik::json::to_value(version);
    const std::string id = version.version_id;
    const std::uint64_t revision = tree.at("review_status_revision").get<std::uint64_t>();
    const std::string status = tree.at("review_status").get<std::string>();
    EXPECT_TRUE(require_advanced_status(result, "versions", "version_id", id, "review_status", status,
                                        "review_status_revision", revision - 1));
    auto same = require_advanced_status(result, "versions", "version_id", id, "review_status", status,
                                        "review_status_revision", revision);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error(), "Production mutation did not advance versions status");
    auto gone = require_entity_fields(result, "tasks", "task_id", "nope", json::object());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Production mutation omitted requested tasks entity");
    auto not_object = require_entity_fields(result, "versions", "version_id", id, json::array());
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error(), "expected fields must be an object");
    auto differs = require_entity_fields(result, "versions", "version_id", id, json{{"code", "zzz"}});
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error(), "Production mutation did not apply versions.code");
}

TEST(ProductionEffect, ADeliveryPackageMustMatchInOrder) {
    const ProductionCommitResult result = answered();
    ASSERT_FALSE(result.snapshot.state.delivery_packages.empty());
    const auto& package = result.snapshot.state.delivery_packages.at(0);
    RequestedDeliveryPackage requested{package.delivery_package_id, package.playlist_id, package.name, {},
                                       package.playlist_revision};
    for (const auto& item : package.items) requested.expected_ordered_item_ids.push_back(item.item_id);
    EXPECT_TRUE(require_delivery_effect(result, requested));
    if (requested.expected_ordered_item_ids.size() > 1) {
        std::swap(requested.expected_ordered_item_ids.front(), requested.expected_ordered_item_ids.back());
        auto reordered = require_delivery_effect(result, requested);
        ASSERT_FALSE(reordered);
        EXPECT_EQ(reordered.error(), "Production mutation returned a mismatched Delivery Package");
    }
    requested.delivery_package_id = "other";
    auto missing = require_delivery_effect(result, requested);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Production mutation omitted requested Delivery Package");
}

}  // namespace
}  // namespace tavik::commands::project_production_effect
