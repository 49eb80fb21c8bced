#include "types/caption/ass_clip.hpp"
#include "types/caption/ass_origin.hpp"

#include <gtest/gtest.h>

#include "../record_table.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionAssOrigin, JsonForm) {
    const CaptionAssOrigin o{192, 144, 384, 288};
    EXPECT_EQ(*json::to_text(o), R"({"x":192.0,"y":144.0,"play_res_x":384.0,"play_res_y":288.0})");
    EXPECT_EQ(json::from_text<CaptionAssOrigin>("[192,144,384,288]"), o);
    EXPECT_FALSE(json::from_text<CaptionAssOrigin>("[192,144,384]"));
}

// The kind stands anywhere. As in the reference reader, its index (0 or 1)
// names it only where the shape is read from held-back content, as inside
// a tagged caption clip; straight from text or a value tree it must be a name.
TEST(CaptionAssClipShape, KindStandsAnywhereAndMayBeItsIndexWhenBuffered) {
    const auto rect = json::from_text<CaptionAssClipShape>(
        R"({"x1":10,"kind":"rect","y0":0,"x0":0,"y1":5,"inverse":false})");
    ASSERT_TRUE(rect);
    EXPECT_EQ(*json::to_text(*rect),
              R"({"kind":"rect","inverse":false,"x0":0.0,"y0":0.0,"x1":10.0,"y1":5.0})");
    const auto outcomes = testing::outcomes_of<CaptionAssClipShape>();
    const std::string by_index = R"({"inverse":true,"scale":2,"drawing":"m 0 0","kind":1})";
    const std::string written = R"(ok:{"kind":"drawing","inverse":true,"scale":2,"drawing":"m 0 0"})";
    EXPECT_EQ(outcomes.buffered(by_index), written);
    EXPECT_EQ(outcomes.buffered(R"({"kind":0,"inverse":false,"x0":0,"y0":0,"x1":1,"y1":1})").substr(0, 16),
              R"(ok:{"kind":"rect)");
    EXPECT_NE(outcomes.text(by_index), written);
    EXPECT_NE(outcomes.value(*json::parse_value(by_index)), written);
    for (const char* bad : {R"({"kind":"rect","x0":0,"y0":0,"x1":1,"y1":1})",
                            R"({"kind":"drawing","inverse":false,"drawing":"m"})",
                            R"({"kind":"ellipse","inverse":false})",
                            R"({"inverse":false,"x0":0,"y0":0,"x1":1,"y1":1})",
                            R"({"kind":2,"inverse":false})"}) {
        EXPECT_FALSE(json::from_text<CaptionAssClipShape>(bad)) << bad;
    }
    const auto unknown = json::from_text<CaptionAssClipShape>(R"({"kind":"ellipse"})");
    EXPECT_NE(unknown.error().to_string().find("expected `rect` or `drawing`"), std::string::npos)
        << unknown.error().to_string();
}

TEST(CaptionAssClip, JsonForm) {
    const auto clip = json::from_text<CaptionAssClip>(R"({"play_res_x":384,"play_res_y":288,"shapes":[]})");
    ASSERT_TRUE(clip);
    EXPECT_EQ(*json::to_text(*clip), R"({"play_res_x":384.0,"play_res_y":288.0,"shapes":[]})");
    EXPECT_FALSE(json::from_text<CaptionAssClip>(R"({"play_res_x":384,"play_res_y":288})"));
    const CaptionAssClip two{640, 480, {ClipRect{true, 1, 2, 3, 4}, ClipDrawing{false, 1, "m 0 0"}}};
    EXPECT_EQ(json::from_text<CaptionAssClip>(*json::to_text(two)), two);
}

}  // namespace
}  // namespace tavik::types::caption
