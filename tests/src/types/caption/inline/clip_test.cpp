#include "types/caption/inline/clip.hpp"

#include <string>

#include <gtest/gtest.h>

#include "types/caption/inline/layout.hpp"

namespace tavik::types::caption::inline_tags {
namespace {

struct Rect {
    double x0, y0, x1, y1;
};

// The clip pass over one block at an instant of a 1000 ms cue, on 384 x 288.
ClipTagState pass(std::string_view block, double at_ms = 0) {
    ClipTagState state = ClipTagState::whole_area(384, 288);
    for (std::string_view token : top_level_override_tokens(block)) {
        apply_clip_token(token, state, 1, at_ms, 1000);
    }
    return state;
}

void expect_rect(const ClipTagState& s, Rect r) {
    EXPECT_EQ(s.rect_x0, r.x0);
    EXPECT_EQ(s.rect_y0, r.y0);
    EXPECT_EQ(s.rect_x1, r.x1);
    EXPECT_EQ(s.rect_y1, r.y1);
}

TEST(ClipTags, Rectangles) {
    struct Case {
        const char* block;
        double at_ms;
        bool set;
        bool inverse;
        Rect rect;
    };
    const Case cases[] = {
        {"\\clip(10,20,300,400)", 0, true, false, {10, 20, 300, 400}},
        {"\\iclip(10,20,300,400)", 0, true, true, {10, 20, 300, 400}},
        {"\\iclip(10,20,300,400)\\clip(0,0,50,50)", 0, true, false, {0, 0, 50, 50}},
        {"\\clip( 1 , 2 ,3, 4 )", 0, true, false, {1, 2, 3, 4}},
        // Integers only, each argument present, parentheses required.
        {"\\clip(1,2,3)", 0, false, false, {0, 0, 384, 288}},
        {"\\clip(1,,3,4)", 0, false, false, {0, 0, 384, 288}},
        {"\\clip(1,2,x,4)", 0, false, false, {0, 0, 384, 288}},
        {"\\clip(1.5,2,3,4)", 0, false, false, {0, 0, 384, 288}},
        {"\\clip 1,2,3,4", 0, false, false, {0, 0, 384, 288}},
        {"\\clip(1,2,3,4,5)", 0, false, false, {0, 0, 384, 288}},
        // Over-long numbers stop at the 32-bit limits.
        {"\\clip(99999999999,0,0,0)", 0, true, false, {2147483647, 0, 0, 0}},
        {"\\clip(-99999999999,0,0,0)", 0, true, false, {-2147483648.0, 0, 0, 0}},
        // Animated from the whole play area over the cue.
        {"\\t(0,1000,\\clip(0,0,100,100))", 500, true, false, {0, 0, 242, 194}},
        {"\\t(0,1000,\\clip(0,0,100,100))", 0, true, false, {0, 0, 384, 288}},
        {"\\t(0,1000,\\clip(0,0,100,100))", 1000, true, false, {0, 0, 100, 100}},
        {"\\t(0,1000,\\clip(0,0,100,100))", 4000, true, false, {0, 0, 100, 100}},
        {"\\t(\\clip(0,0,100,100))", 500, true, false, {0, 0, 242, 194}},
        // One number is the acceleration over the whole cue: 0.5^2.
        {"\\t(2,\\clip(0,0,100,100))", 500, true, false, {0, 0, 313, 241}},
        {"\\t(0,500,2,\\clip(0,0,100,100))", 250, true, false, {0, 0, 313, 241}},
        {"\\t(0,1,2,3,\\clip(0,0,100,100))", 500, false, false, {0, 0, 384, 288}},
        {"\\t(0,x,\\clip(0,0,100,100))", 500, false, false, {0, 0, 384, 288}},
        {"\\t(0,inf,\\clip(0,0,100,100))", 500, false, false, {0, 0, 384, 288}},
        {"\\t(0,500)", 500, false, false, {0, 0, 384, 288}},
        // Trailing commas of the timing are dropped.
        {"\\t(0,1000,,\\clip(0,0,100,100))", 500, true, false, {0, 0, 242, 194}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const ClipTagState s = pass(c.block, c.at_ms);
        EXPECT_EQ(s.rect_set, c.set);
        EXPECT_EQ(s.rect_inverse, c.inverse);
        expect_rect(s, c.rect);
        EXPECT_FALSE(s.vector_drawing);
    }
}

TEST(ClipTags, VectorClipsFirstWins) {
    struct Case {
        const char* block;
        std::int32_t scale;
        bool inverse;
        const char* drawing;
    };
    const Case cases[] = {
        {"\\clip(m 0 0 l 100 0 100 100)", 1, false, "m 0 0 l 100 0 100 100"},
        {"\\iclip(2,m 0 0 l 100 0)", 2, true, "m 0 0 l 100 0"},
        {"\\clip(0,m 0 0)", 1, false, "m 0 0"},
        {"\\clip(-3,m 0 0)", 1, false, "m 0 0"},
        {"\\clip(x,m 0 0)", 1, false, "m 0 0"},
        {"\\clip(m 1 1)\\iclip(3,m 2 2)", 1, false, "m 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const ClipTagState s = pass(c.block);
        ASSERT_TRUE(s.vector_drawing);
        EXPECT_EQ(*s.vector_drawing, c.drawing);
        EXPECT_EQ(s.vector_scale, c.scale);
        EXPECT_EQ(s.vector_inverse, c.inverse);
        EXPECT_FALSE(s.rect_set);
    }
}

// A rectangle inside n nested transforms, each running over the whole cue.
std::string nested_clip(int depth) {
    std::string block;
    for (int i = 0; i < depth; ++i) block += "\\t(";
    block += "\\clip(0,0,100,100)";
    return block + std::string(static_cast<std::size_t>(depth), ')');
}

TEST(ClipTags, NestedTransformsStopAtSevenLevels) {
    EXPECT_TRUE(pass(nested_clip(7), 1000).rect_set);
    EXPECT_FALSE(pass(nested_clip(8), 1000).rect_set);
    // Far beyond the limit: read without recursing that deep.
    EXPECT_FALSE(pass(nested_clip(100000), 1000).rect_set);
}

TEST(ClipTags, SaturatingIntegerReader) {
    EXPECT_EQ(clip::parse_ass_i32(" +42 "), 42);
    EXPECT_EQ(clip::parse_ass_i32("-0"), 0);
    EXPECT_EQ(clip::parse_ass_i32("2147483648"), 2147483647);
    EXPECT_EQ(clip::parse_ass_i32("-2147483649"), -2147483648);
    EXPECT_EQ(clip::parse_ass_i32(std::string(400, '9')), 2147483647);
    for (const char* bad : {"", " ", "+", "-", "1.5", "1e3", "12x", "0x10", "１"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(clip::parse_ass_i32(bad));
    }
}

TEST(ClipTags, FieldsOfAClipTag) {
    EXPECT_EQ(clip_fields("clip (1, 2)", "clip"), (std::vector<std::string_view>{"1", "2"}));
    EXPECT_FALSE(clip_fields("clip(1,)", "clip"));
    EXPECT_FALSE(clip_fields("clipx(1)", "clip"));
    EXPECT_FALSE(clip_fields("clip(1", "clip"));
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
