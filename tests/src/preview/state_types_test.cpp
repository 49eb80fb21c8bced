#include "preview/state_types.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::preview {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PreviewBounds, DrawableDimensions) {
    const struct {
        const char* name;
        PreviewBounds bounds;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {
        // The panel (2:1) is wider than the content (16:9): full content height.
        {"wide panel", {0, 0, 1000, 500, 2, 1920, 1080, 1, {}}, 2160, 1080},
        // A tall panel keeps the content's width.
        {"tall panel", {0, 0, 500, 1000, 1, 1920, 1080, 1, {}}, 1920, 3840},
        {"half resolution", {0, 0, 1000, 500, 2, 1920, 1080, 0.5, {}}, 1080, 540},
        {"no content", {0, 0, 640, 360, 1.5, {}, {}, 1, {}}, 960, 540},
        {"content width 0", {0, 0, 640, 360, 1, 0, 1080, 1, {}}, 640, 360},
        {"content width NaN", {0, 0, 640, 360, 1, kNaN, 1080, 1, {}}, 640, 360},
        {"content height only", {0, 0, 640, 360, 1, {}, 1080, 1, {}}, 640, 360},
        {"capped", {0, 0, 5000, 1000, 2, {}, {}, 1, {}}, 8192, 1638},
        {"empty panel", {0, 0, 0, 0, 1, {}, {}, 1, {}}, 1, 1},
        // A zero-height panel has no aspect: the panel size, raised to 1.
        {"no aspect", {0, 0, 300, 0, 1, 1920, 1080, 1, {}}, 300, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bounds.drawable_dimensions(), std::make_pair(c.width, c.height)) << c.name;
    }
}

TEST(PreviewBounds, ReadsTheObjectAndTheArrayForm) {
    const auto object = json::from_value<PreviewBounds>(nlohmann::json::parse(
        R"({"x":10,"y":20,"width":640,"height":360,"scaleFactor":2,"contentWidth":null,
            "contentHeight":1080,"resolutionScale":0.5,"layoutEpoch":7,"extra":true})"));
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(*object, (PreviewBounds{10, 20, 640, 360, 2, {}, 1080, 0.5, 7}));

    const auto array =
        json::from_value<PreviewBounds>(nlohmann::json::parse("[10,20,640,360,2,null,1080,0.5,7]"));
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(*array, *object);
}

TEST(PreviewBounds, RefusesMalformedArguments) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[10,20,640,360,2,null,1080,0.5]", "invalid length 8, expected struct PreviewBounds with 9 elements"},
        {R"({"x":1,"y":2,"width":3,"height":4,"resolutionScale":1})", "missing field `scaleFactor`"},
        {R"({"x":1,"y":2,"width":"3","height":4,"scaleFactor":1,"resolutionScale":1})",
         "invalid type: string \"3\", expected f64"},
        {"12", "invalid type: integer `12`, expected struct PreviewBounds"},
    };
    for (const auto& c : cases) {
        const auto read = json::from_value<PreviewBounds>(nlohmann::json::parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().to_string(), c.message) << c.text;
    }
    // Text input also refuses a key given twice.
    const auto twice = json::from_text<PreviewBounds>(
        R"({"x":1,"x":1,"y":2,"width":3,"height":4,"scaleFactor":1,"resolutionScale":1})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().to_string().starts_with("duplicate field `x`")) << twice.error().to_string();
}

}  // namespace
}  // namespace tavik::preview
