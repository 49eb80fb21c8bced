// Older documents brought up to date before their records are read.

#include "previz_scene/compat_document.hpp"

#include <gtest/gtest.h>

namespace tavik::previz_scene {
namespace {

TEST(CompatDocument, OlderFormsBroughtUpToDate) {
    auto doc = compat::read_document(R"({"name":"A","name":"B",
        "set":[{"id":"p","marks":[{"t":0}]}],
        "actors":[{"id":"a","appearance":"taviko"},{"id":"b","appearance":{"build":"male"}},{"id":"c"}],
        "cameras":[{"id":"c","marks":[{"t":0,"frame":{"subject":"a"}},{"t":1,"frame":{"subject":"a","size":"wide"}},{"t":2,"frame":null}]}]})");
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(*doc, nlohmann::json::parse(R"({"name":"B",
        "set":[{"id":"p","size":[1.0,1.0,1.0],"marks":[{"t":0,"size":[1.0,1.0,1.0]}]}],
        "actors":[{"id":"a","appearance":{"character":"taviko"}},{"id":"b","appearance":{"build":"male"}},{"id":"c"}],
        "cameras":[{"id":"c","marks":[{"t":0,"frame":{"subject":"a","size":"medium"}},{"t":1,"frame":{"subject":"a","size":"wide"}},{"t":2,"frame":null}]}]})"));

    auto bad = compat::read_document("{\"version\": 1,\n  oops}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().position().has_value());
    EXPECT_NE(bad.error().to_string().find(" at line 2 column"), std::string::npos) << bad.error().to_string();

    for (const char* odd : {"[]", "3", R"({"actors":{}})", R"({"actors":[1,"x"]})"}) {
        auto same = compat::read_document(odd);
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, nlohmann::json::parse(odd));
    }
}

}  // namespace
}  // namespace tavik::previz_scene
