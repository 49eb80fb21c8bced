#include "types/caption/inline/fade.hpp"

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

TEST(FadeTags, TheFirstFadeOfTwoOrSevenValuesWins) {
    struct Case {
        const char* text;
        std::optional<AssFade> fade;
    };
    const Case cases[] = {
        {"{\\fad(200,300)}Hi", AssFadeSimple{200, 300}},
        {"{\\fade(255,0,255,0,100,900,1000)}", AssFadeComplex{255, 0, 255, 0, 100, 900, 1000}},
        {"{\\fad(1,2,3)}{\\fad(5,6)}", AssFadeSimple{5, 6}},
        {"{\\fad(200,300)\\fad(1,2)}", AssFadeSimple{200, 300}},
        {"{\\fad(a,b)}", AssFadeSimple{0, 0}},
        {"{\\fad( 12ms , -7 )}", AssFadeSimple{12, -7}},
        // The count decides the kind, not the name.
        {"{\\fade(100,200)}", AssFadeSimple{100, 200}},
        {"{\\fad(1,2,3,4,5,6,7)}", AssFadeComplex{1, 2, 3, 4, 5, 6, 7}},
        {"{\\fad(99999999999,-99999999999)}", AssFadeSimple{2147483647, -2147483648.0}},
        // Beyond 64 bits a value reads as 0.
        {"{\\fad(99999999999999999999,5)}", AssFadeSimple{0, 5}},
        {"{\\fad()}", std::nullopt},
        {"{\\fad(1,2,3,4,5,6,7,8)}", std::nullopt},
        {"{\\fadx(1,2)}", std::nullopt},
        {"\\fad(1,2)", std::nullopt},
        {"{\\fad(1,2)", std::nullopt},
        {"{\\t(\\fad(1,2))}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_ass_fade(c.text), c.fade);
    }
}

TEST(FadeTags, AlphaAtAnInstant) {
    const AssFade simple = AssFadeSimple{200, 300};
    const std::pair<double, std::int32_t> simple_cases[] = {
        {0, 255}, {100, 127}, {200, 0}, {699, 0}, {850, 127}, {1000, 255}, {5000, 255}, {-5, 255},
    };
    for (const auto& [at, alpha] : simple_cases) {
        SCOPED_TRACE(at);
        EXPECT_EQ(fade_alpha_at(simple, at, 1000), alpha);
    }
    // Alphas are not clamped, and the result saturates.
    const AssFade wide = AssFadeComplex{-100, 2147483647, 0, 0, 100, 200, 300};
    EXPECT_EQ(fade_alpha_at(wide, -1, 1000), -100);
    EXPECT_EQ(fade_alpha_at(wide, 50, 1000), 1073741773);
    EXPECT_EQ(fade_alpha_at(wide, 150, 1000), 2147483647);
    EXPECT_EQ(fade_alpha_at(wide, 400, 1000), 0);
    // Times out of order never divide by zero: the later steps are skipped.
    const AssFade reversed = AssFadeComplex{10, 20, 30, 500, 100, 100, 0};
    EXPECT_EQ(fade_alpha_at(reversed, 200, 1000), 10);
    EXPECT_EQ(fade_alpha_at(reversed, 600, 1000), 30);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
