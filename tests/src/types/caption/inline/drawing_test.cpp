#include "types/caption/inline/drawing.hpp"

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

TEST(DrawingTags, LevelAndBaselineOffset) {
    struct Case {
        const char* tag;
        bool taken;
        std::int32_t scale;
        std::int32_t baseline_offset;
    };
    // From a state with scale 9 and offset 9, so every taken tag shows.
    const Case cases[] = {
        {"p1", true, 1, 9},
        {"p0", true, 0, 9},
        {"p", true, 0, 9},
        {"p-1", true, 0, 9},
        {"p(2)", true, 2, 9},
        {"p (3", true, 3, 9},
        {"p+4x", true, 4, 9},
        {"pabc", true, 0, 9},
        {"p-", true, 0, 9},
        {"p99999999999", true, 2147483647, 9},
        {"pbo-5", true, 9, -5},
        {"pbo3.9", true, 9, 3},
        {"pbo-3.9", true, 9, -3},
        {"pbo1e2", true, 9, 100},
        {"pbo1e", true, 9, 1},
        {"pbo.5e1x", true, 9, 5},
        {"pbo", true, 9, 0},
        {"pbo(7)", true, 9, 7},
        {"pbo 1e30", true, 9, 2147483647},
        {"pbo-1e999", true, 9, -2147483648},
        {"pos(1,2)", false, 9, 9},
        {"b1", false, 9, 9},
        {"", false, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        DrawingTagState state{9, 9};
        EXPECT_EQ(apply_drawing_tag(c.tag, state), c.taken);
        EXPECT_EQ(state.scale, c.scale);
        EXPECT_EQ(state.baseline_offset, c.baseline_offset);
    }
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
