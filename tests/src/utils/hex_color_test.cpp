#include "utils/hex_color.hpp"

#include <gtest/gtest.h>

namespace tavik::utils::color {
namespace {

TEST(ParseHexRgba, ReadsEveryFormIntoUnitChannels) {
    struct Case {
        const char* text;
        Rgba expected;
    };
    const Case cases[] = {
        {"  #0f8 \n", {0.0f, 1.0f, 136 / 255.0f, 1.0f}},
        {"#FFF", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"#ffffff", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"#1234", {17 / 255.0f, 34 / 255.0f, 51 / 255.0f, 68 / 255.0f}},
        {"#102030", {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1.0f}},
        {"#aBcDeF80", {171 / 255.0f, 205 / 255.0f, 239 / 255.0f, 128 / 255.0f}},
        {"#00000000", {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto rgba = parse_hex_rgba(c.text);
        ASSERT_TRUE(rgba.has_value());
        EXPECT_EQ(*rgba, c.expected);
    }
}

TEST(ParseHexRgba, FailsWithKindAndOffendingText) {
    struct Case {
        const char* text;
        HexColorError expected;
    };
    using enum HexColorErrorKind;
    const Case cases[] = {
        {"fff", {missing_hash, "fff"}},
        {"", {missing_hash, ""}},
        {"   ", {missing_hash, ""}},
        {" ff#fff ", {missing_hash, "ff#fff"}},
        {"#", {bad_length, "#"}},
        {" #12 ", {bad_length, "#12"}},
        {"#1234567", {bad_length, "#1234567"}},
        {"#123456789", {bad_length, "#123456789"}},
        {"#12g", {bad_digit, "g"}},
        {"#x2g", {bad_digit, "x"}},       // first in reading order
        {"#1x2y34", {bad_digit, "x"}},    // low digit of red before anything of green
        {"#123456zz", {bad_digit, "z"}},  // alpha is read too
        {"#1 2", {bad_digit, " "}},
        {"#12é", {bad_digit, "é"}},  // the whole character, not half of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto rgba = parse_hex_rgba(c.text);
        ASSERT_FALSE(rgba.has_value());
        EXPECT_EQ(rgba.error(), c.expected);
    }
}

TEST(BytePair, ReadsHighDigitFirstAndNamesTheBadDigit) {
    EXPECT_EQ(byte_pair('f', '0'), 0xf0);
    EXPECT_EQ(byte_pair('0', 'F'), 0x0f);
    EXPECT_EQ(byte_pair('9', 'a'), 0x9a);
    EXPECT_EQ(byte_pair('g', 'z').error(), (HexColorError{HexColorErrorKind::bad_digit, "g"}));
    EXPECT_EQ(byte_pair('a', 'G').error(), (HexColorError{HexColorErrorKind::bad_digit, "G"}));
}

}  // namespace
}  // namespace tavik::utils::color
