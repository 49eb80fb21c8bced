#include <gtest/gtest.h>

#include "fonts/resolver.hpp"
#include "fonts/script.hpp"

namespace tavik::fonts {
namespace {

TEST(FontScript, ContainsCjk) {
    struct Case {
        const char* text;
        bool cjk;
    };
    const Case cases[] = {
        {"", false},
        {"Hello, world", false},
        {"caf\u00e9 \u00fcber", false},
        {"A\uD55C", true},             // Hangul syllable
        {"x\u30AB", true},             // Katakana
        {"\u4E2D", true},              // ideograph
        {"\u300C\u300D", false},       // corner brackets are punctuation
        {"\U00020000", false},         // extension B lies beyond the basic plane
        {"\uF900", true},
        {"\xE4\xB8", false},           // a cut sequence
        {"\x80\xFF\xE4\xB8\xAD", true},  // junk bytes before an ideograph
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contains_cjk(c.text), c.cjk) << c.text;
    }
}

TEST(FontResolver, ResolveFontFamily) {
    struct Case {
        const char* family;
        const char* text;
        ResolvedFontFamily expected;
    };
    const Case cases[] = {
        {"  ", "Hello", {"system-ui", "empty_family", true}},
        {"Arial", "\uD55C\uAE00", {std::string(kCjkFallbackFamily), "cjk_fallback", true}},
        {" Noto Sans KR ", "\uD55C", {"Noto Sans KR", std::nullopt, false}},
        {"SANS-SERIF", "\u4E2D", {std::string(kCjkFallbackFamily), "cjk_fallback", true}},
        {"", "\u4E2D", {std::string(kCjkFallbackFamily), "cjk_fallback", true}},
        {"Arial", "Hello", {"Arial", std::nullopt, false}},
        {"Arial Black", "\u4E2D", {"Arial Black", std::nullopt, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_font_family(c.family, c.text), c.expected) << c.family;
    }
}

}  // namespace
}  // namespace tavik::fonts
