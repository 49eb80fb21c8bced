#include "types/caption/inline/wrap.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

std::string nested(std::string block, int depth) {
    for (int i = 0; i < depth; ++i) block = "\\t(0,1," + block + ")";
    return "{" + block + "}";
}

TEST(WrapStyle, TheLastQOfTheLineWins) {
    struct Case {
        std::string text;
        std::uint8_t fallback;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"plain", 1, 1},
        {"{\\q2}", 1, 2},
        {"a{\\q2}b{\\q3}", 1, 3},
        {"{\\q2\\q0}", 1, 0},
        {"{\\qx}", 1, 0},
        {"{\\q+}", 1, 0},
        {"{\\q7}", 1, 1},
        {"{\\q-1}", 1, 1},
        {"{\\q}", 2, 2},
        {"{\\q2}{\\q}", 1, 1},
        {"{\\q 3 }", 1, 3},
        {"{\\q2abc}", 1, 2},
        {"{\\q+3}", 1, 3},
        {"{\\q99999999999999999999}", 1, 0},
        {"{\\q2", 1, 1},
        {"\\q2", 1, 1},
        {nested("\\q2", 7), 1, 2},
        {nested("\\q2", 8), 1, 1},
        // The transform's numbers are not checked on this path.
        {"{\\t(x,y,z,w,\\q3)}", 1, 3},
        {"{\\t(\\q3)\\q2}", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resolve_ass_wrap_style(c.text, c.fallback), c.expected);
    }
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
