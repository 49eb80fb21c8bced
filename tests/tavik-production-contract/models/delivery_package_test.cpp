#include "tavik-production-contract/models/delivery_package.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kPackage =
    R"({"delivery_package_id":"d1","playlist_id":"p1","playlist_revision":7,"name":"Client cut",)"
    R"("state":"prepared","items":[{"item_id":"i2","version_id":"v2","order_key":"b"},)"
    R"({"item_id":"i1","version_id":"v1","order_key":"a"}],"created_by_user_id":"u1","created_at":"t0"})";

TEST(ProductionDeliveryPackageCodec, RoundTripsWithItemsInPackageOrder) {
    const auto package = json::from_text<ProductionDeliveryPackage>(kPackage);
    ASSERT_TRUE(package) << package.error().to_string();
    EXPECT_EQ(package->items.at(0).item_id, "i2");
    EXPECT_EQ(*json::to_text(*package), kPackage);
    EXPECT_EQ(*json::to_value(*package), nlohmann::json::parse(kPackage));
    EXPECT_EQ(*json::from_value<ProductionDeliveryPackage>(*json::to_value(*package)), *package);
    EXPECT_EQ(*json::from_text<ProductionDeliveryPackage>(
                  R"(["d1","p1",7,"Client cut","prepared",[["i2","v2","b"],["i1","v1","a"]],"u1","t0"])"),
              *package);
}

TEST(ProductionDeliveryPackageCodec, RefusesWhatTheTableDoesNotAllow) {
    EXPECT_EQ(text_error<ProductionDeliveryPackage>(R"(["d1","p1",7,"n","prepared",[],"u1"])"),
              "invalid length 7, expected struct ProductionDeliveryPackage with 8 elements at line 1 column 36");
    EXPECT_EQ(text_error<ProductionDeliveryPackage>(R"({"state":"Prepared"})"),
              "unknown variant `Prepared`, expected `prepared` at line 1 column 19");
    EXPECT_EQ(text_error<ProductionDeliveryPackage>(
                  R"({"delivery_package_id":"d1","playlist_id":"p1","playlist_revision":7,"name":"n",)"
                  R"("state":"prepared","items":[],"created_at":"t0"})"),
              "missing field `created_by_user_id` at line 1 column 128");
    EXPECT_EQ(text_error<ProductionDeliveryPackage>(R"({"playlist_revision":1.5})"),
              "invalid type: floating point `1.5`, expected u64 at line 1 column 24");
    EXPECT_FALSE(json::from_text<ProductionDeliveryPackage>(R"({"name":null})"));
    EXPECT_FALSE(json::from_text<ProductionDeliveryPackage>(R"({"items":[{"item_id":"i"}]})"));
    EXPECT_FALSE(json::from_text<ProductionDeliveryPackage>(R"(["d1","p1",7,"n","prepared",[],"u1","t0","x"])"));
}

}  // namespace
}  // namespace tavik::production_contract
