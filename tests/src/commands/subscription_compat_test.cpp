#include "commands/subscription_compat.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/catalog.hpp"

namespace tavik::commands::subscription_compat {
namespace {

using subscription_runtime::catalog::ModelAccess;
using subscription_runtime::catalog::ServerModel;

TEST(SubscriptionCompatTest, EachCatalogueEntryBecomesALocalAgentModelRecord) {
    ServerModel described{.id = "gpt-wire",
                          .catalog_id = "cat-1",
                          .provider = "openai",
                          .provider_model = "gpt-x",
                          .billing_source = "provider_subscription",
                          .label = "GPT X",
                          .description = {{"en", "Fast."}, {"ko", "빠름"}},
                          .current = true,
                          .is_default = true,
                          .vision = true,
                          .effort_levels = {"low"},
                          .default_effort = "low",
                          .legacy_ids = {"old"}};
    ServerModel bare = described;
    bare.id = "gpt-bare";
    bare.catalog_id = "cat-2";
    bare.description = {{"en-US", "Close, but not en."}};
    bare.effort_levels.clear();
    bare.default_effort.reset();
    bare.legacy_ids.clear();
    const nlohmann::json records = models({ModelAccess{described, true}, ModelAccess{bare, false}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (nlohmann::json{{"id", "cat-1"},
                                          {"wire_id", "gpt-wire"},
                                          {"label", "GPT X"},
                                          {"description", "Fast."},
                                          {"descriptions", {{"en", "Fast."}, {"ko", "빠름"}}},
                                          {"is_default", true},
                                          {"current", true},
                                          {"available", true},
                                          {"legacy_ids", {"old"}},
                                          {"effort_levels", {"low"}},
                                          {"default_effort", "low"}}));
    EXPECT_EQ(records[1]["description"], "");
    EXPECT_EQ(records[1]["descriptions"], (nlohmann::json{{"en-US", "Close, but not en."}}));
    EXPECT_EQ(records[1]["default_effort"], nullptr);
    EXPECT_EQ(records[1]["effort_levels"], nlohmann::json::array());
    EXPECT_EQ(records[1]["legacy_ids"], nlohmann::json::array());
    EXPECT_EQ(records[1]["available"], false);
    EXPECT_FALSE(records[1].contains("provider_model"));
}

}  // namespace
}  // namespace tavik::commands::subscription_compat
