#include "curve_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::module {
namespace {

std::string samples(int count, const char* value = "0.25") {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += k == 0 ? "" : ",";
        text += value;
    }
    return text;
}

TEST(CurveText, AcceptsExactlyTheSampleListAndNothingElse) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::string good = samples(256);
    const Case cases[] = {
        {good, true},
        {"  " + samples(256, " 1"), true},      // white space before each number
        {good + ",", false},                   // trailing comma
        {good + " ", false},                   // trailing space
        {samples(257), false},
        {samples(255), false},
        {samples(128) + " ," + samples(128), false}, // space before a comma
        {samples(128) + ",," + samples(127), false},
        {samples(255) + ",1e999", false},      // overflows
        {samples(255) + ",x", false},
        {"", false},
    };
    double wide[256];
    float unit[256];
    for (const Case& c : cases) {
        EXPECT_EQ(parse_curve_text(c.text.c_str(), wide), c.accepted) << c.text.substr(0, 40);
        EXPECT_EQ(parse_unit_curve_text(c.text.c_str(), unit), c.accepted) << c.text.substr(0, 40);
    }
    EXPECT_FALSE(parse_curve_text(nullptr, wide));
    ASSERT_TRUE(parse_curve_text(good.c_str(), wide));
    EXPECT_EQ(wide[255], 0.25);
}

TEST(CurveText, UnitCurvesRefuseValuesOutsideZeroToOne) {
    float unit[256];
    double wide[256];
    for (const char* value : {"1.0000001", "-0.01", "nan", "inf"}) {
        const std::string text = samples(255) + "," + value;
        EXPECT_FALSE(parse_unit_curve_text(text.c_str(), unit)) << value;
    }
    // The double form leaves the range to the curve set's own validation.
    EXPECT_TRUE(parse_curve_text((samples(255) + ",1.5").c_str(), wide));
    for (const char* value : {"0", "1"}) {
        EXPECT_TRUE(parse_unit_curve_text((samples(255) + "," + value).c_str(), unit)) << value;
    }
}

} // namespace
} // namespace tavik::module
