#include "preview/native_view_specs.hpp"

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::preview {
namespace {

TEST(DragChromeSpec, ReadsTheObjectAndTheArrayForm) {
    const DragChromeSpec expected{{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, {5, 2.5}, {5, -20}};
    const auto object = json::from_value<DragChromeSpec>(nlohmann::json::parse(
        R"({"corners":[[0,0],[10,0],[10,5],[0,5]],"anchor":[5,2.5],"rotate":[5,-20],"hover":1})"));
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(*object, expected);
    const auto array =
        json::from_value<DragChromeSpec>(nlohmann::json::parse("[[[0,0],[10,0],[10,5],[0,5]],[5,2.5],[5,-20]]"));
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(*array, expected);
}

TEST(DragChromeSpec, RefusesMalformedChrome) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"corners":[],"anchor":[1,2]})", "missing field `rotate`"},
        {"[[],[1,2]]", "invalid length 2, expected struct DragChromeSpec with 3 elements"},
        {R"({"corners":[],"anchor":[1],"rotate":[1,2]})", "invalid length 1, expected an array of length 2"},
        {R"({"corners":[],"anchor":[1,2,3],"rotate":[1,2]})", "invalid length 3, expected fewer elements in array"},
        {R"({"corners":[],"anchor":{"x":1,"y":2},"rotate":[1,2]})", "invalid type: map, expected an array of length 2"},
    };
    for (const auto& c : cases) {
        const auto read = json::from_value<DragChromeSpec>(nlohmann::json::parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().to_string(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace tavik::preview
