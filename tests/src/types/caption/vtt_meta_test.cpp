#include "types/caption/vtt_meta.hpp"

#include <gtest/gtest.h>

namespace tavik::types::caption {
namespace {

TEST(VttHeader, JsonForm) {
    const auto nulled = json::from_text<VttHeader>(R"({"header_suffix":null})");
    ASSERT_TRUE(nulled);
    EXPECT_TRUE(nulled->empty());
    EXPECT_EQ(*json::to_text(*nulled), R"({"styles":[],"regions":[],"notes":[]})");
    VttHeader h;
    h.header_suffix = " - English";
    h.regions.push_back({"fred", {{"width", "40%"}, {"lines", "3"}}});
    EXPECT_EQ(*json::to_text(h),
              R"({"header_suffix":" - English","styles":[],"regions":[{"id":"fred",)"
              R"("settings":{"lines":"3","width":"40%"}}],"notes":[]})");
    EXPECT_EQ(json::from_text<VttHeader>(*json::to_text(h)), h);
    EXPECT_EQ(json::from_text<VttHeader>(R"([" x",["a"]])"),
              (VttHeader{" x", {"a"}, {}, {}}));
    EXPECT_FALSE(json::from_text<VttHeader>(R"({"notes":[],"notes":[]})"));
    EXPECT_FALSE(json::from_text<VttHeader>(R"([null,[],[],[],1])"));
}

TEST(VttRegion, IdIsRequired) {
    EXPECT_FALSE(json::from_text<VttRegion>(R"({"settings":{}})"));
    EXPECT_EQ(json::from_text<VttRegion>(R"({"id":""})"), VttRegion{});
    EXPECT_EQ(json::from_text<VttRegion>(R"({"id":"r","settings":{"a":"1","a":"2"}})"),
              (VttRegion{"r", {{"a", "2"}}}));
    EXPECT_FALSE(json::from_text<VttRegion>("[]"));
    EXPECT_EQ(json::from_text<VttRegion>(R"(["r"])"), VttRegion{"r"});
    EXPECT_FALSE(json::from_text<VttRegion>(R"({"id":"r","settings":{"a":1}})"));
}

}  // namespace
}  // namespace tavik::types::caption
