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

// A test of the caller's that picks every code point above ASCII, so the
// table shows exactly which bytes were decoded as characters.
bool above_ascii(char32_t c) { return c > 0x7F; }

TEST(DebugQuoted, EscapesWhatTheCallerPicksAndKeepsMalformedBytes) {
    const struct {
        std::string text;
        const char* quoted;
    } cases[] = {
        // The fixed escapes hold whatever the caller picks.
        {"a\"\\\t\x01", R"("a\"\\\t\u{1}")"},
        // Two-, three- and four-byte forms reach the test as one code point.
        {"\xC3\xA9|\xE2\x80\x8B|\xF0\x9F\x98\x80", R"("\u{e9}|\u{200b}|\u{1f600}")"},
        // An overlong form, an encoded surrogate, a stray continuation byte and a
        // sequence cut short are not UTF-8: kept byte for byte.
        {"\xC0\x80|\xED\xA0\x80|\x85|\xE2\x80", "\"\xC0\x80|\xED\xA0\x80|\x85|\xE2\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted_escaping(c.text, above_ascii), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace tavik::utils
