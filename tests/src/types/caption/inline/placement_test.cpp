#include "types/caption/inline/placement.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

TEST(AssPlacement, ParsesPosAndMove) {
    EXPECT_EQ(parse_ass_placement("pos(.5,5.)"), AssPlacement(AssPos{0.5, 5}));
    EXPECT_EQ(parse_ass_placement("move(0,0,10,10)"), AssPlacement(AssMove{0, 0, 10, 10, {}}));
    EXPECT_EQ(parse_ass_placement("move(0,0,10,10,+500,-1500)"),
              AssPlacement(AssMove{0, 0, 10, 10, std::pair{500.0, -1500.0}}));
    EXPECT_EQ(parse_ass_placement("move(0,0,10,10,0,2147483648)"), std::nullopt);
    EXPECT_EQ(parse_ass_placement("pos(1,2) "), AssPlacement(AssPos{1, 2}));
    EXPECT_EQ(parse_ass_placement(" pos(1,2)"), std::nullopt) << "the caller trims tokens";
    EXPECT_EQ(parse_ass_placement("pos (1,2)"), AssPlacement(AssPos{1, 2}));
}

TEST(AssPlacement, NumberReaders) {
    EXPECT_EQ(parse_finite("2e-3"), 0.002);
    EXPECT_EQ(parse_finite("-1E+2"), -100.0);
    EXPECT_EQ(parse_finite("1e-400"), 0.0);
    for (const char* bad : {"", ".", "1e", "0x10", "inf", "nan", "1e999", " 1", "1,5", "++1"}) {
        EXPECT_EQ(parse_finite(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parse_integer("-2147483648"), -2147483648.0);
    EXPECT_EQ(parse_integer("2147483648"), std::nullopt);
    EXPECT_EQ(parse_integer("1.0"), std::nullopt);
    EXPECT_EQ(parse_integer("-"), std::nullopt);
}

TEST(AssPlacement, CoordinateFormatting) {
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"},           {100, "100"},          {640.0, "640"},
        {-3.25, "-3.25"},         {0.1 + 0.2, "0.3"},    {2.0 / 3.0, "0.666667"},
        {-0.0000001, "0"},        {-0.0, "0"},           {1e21, "1000000000000000000000"},
        // Exact binary ties at the seventh decimal go to the even digit.
        {1.0 / 128, "0.007812"},  {3.0 / 128, "0.023438"}, {-1.0 / 128, "-0.007812"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_ass_coordinate(value), text) << value;
    EXPECT_EQ(format_ass_coordinate(std::numeric_limits<double>::max()).size(), 309U);
}

TEST(AssPlacement, RewritesReplaceExactlyTheToken) {
    EXPECT_EQ(rewrite_first_ass_position("{\\an5\\pos(100,200)}Hi", 150.5, 75),
              "{\\an5\\pos(150.5,75)}Hi");
    EXPECT_EQ(rewrite_first_ass_position("{\\pos( 1 , 2 ) }", 3, 4), "{\\pos(3,4) }");
    EXPECT_EQ(rewrite_first_ass_position("{\\b1}a{\\pos(1,2)}b", 3, 4), "{\\b1}a{\\pos(3,4)}b");
    EXPECT_EQ(rewrite_first_ass_position("{\\move(0,0,1,1)}{\\pos(1,2)}", 3, 4), std::nullopt);
    EXPECT_EQ(rewrite_first_ass_position("{\\pos(1,2)", 3, 4), std::nullopt);
    EXPECT_EQ(rewrite_first_ass_position("no tags", 3, 4), std::nullopt);
    EXPECT_EQ(rewrite_first_ass_position("{\\pos(1,2)}", std::nan(""), 4), std::nullopt);
    EXPECT_EQ(rewrite_first_ass_position("", 3, 4), std::nullopt);
}

TEST(AssPlacement, MoveShiftsSoTheCaptionStandsAtThePointAtThatTime) {
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\move(0,0,100,0)}Hi", 60, 10, 1.0, 2.0),
              "{\\move(10,10,110,10)}Hi");
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\move(0,0,100,0, 500 ,1500)}Hi", 60, 10, 0.25, 2.0),
              "{\\move(60,10,160,10, 500 ,1500)}Hi");
    // Times 0 and 0: the whole cue is the window.
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\move(0,0,100,0,0,0)}", 60, 10, 1.0, 2.0),
              "{\\move(10,10,110,10,0,0)}");
    // After the window the end point is where the caption stands.
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\move(0,0,100,0,0,500)}", 100, 0, 1.0, 2.0),
              "{\\move(0,0,100,0,0,500)}");
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\pos(1,2)}", 5, 6, 0, 1), "{\\pos(5,6)}");
    // A shift that would overflow is refused rather than written as inf.
    EXPECT_EQ(rewrite_first_ass_placement_at("{\\move(-1.7e308,0,1.7e308,0)}", 1.7e308, 0, 0, 1),
              std::nullopt);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
