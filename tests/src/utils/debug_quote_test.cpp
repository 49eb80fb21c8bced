#include "utils/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::utils {
namespace {

TEST(DebugQuoted, EscapesAsTheDebugFormOfAString) {
    const struct {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"plain é", R"("plain é")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string("en\0", 3), R"("en\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        // C1 controls are escaped; U+00A0 and a lone 0xC2 are kept.
        {"\xC2\x85|\xC2\xA0|\xC2", "\"\\u{85}|\xC2\xA0|\xC2\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace tavik::utils
