#include "preview/text_raster/ass_drawing_tokens.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::preview::text_raster {
namespace {

constexpr auto C = DrawingTokenKind::Command;
constexpr auto N = DrawingTokenKind::Number;
constexpr auto X = DrawingTokenKind::Invalid;

struct TokenCase {
    std::string text;
    std::vector<DrawingToken> tokens;
};

TEST(AssDrawingTokens, ReadsCommandsNumbersAndInvalidBytes) {
    const TokenCase cases[] = {
        {"m 0 0 l 1.5 -2", {{C, 'm'}, {N, 0}, {N, 0}, {C, 'l'}, {N, 96}, {N, -128}}},
        {"1e2", {{N, 6400}}},
        {"-.5", {{N, -32}}},
        {"+3", {{N, 192}}},
        {"1.", {{N, 64}}},
        {"1e", {{N, 64}, {X, 0}}},        // no exponent without a digit
        {"2e+", {{N, 128}, {X, 0}, {X, 0}}},
        {"1e999", {{N, INT32_MAX}}},
        {"-1e999", {{N, INT32_MIN}}},
        {"33554432", {{N, INT32_MAX}}},   // 2^25 × 64 = 2^31: one past the largest
        {"-33554432", {{N, INT32_MIN}}},
        {"1e-999", {{N, 0}}},
        {"0.0078125", {{N, 0}}},          // 0.5 / 64: a tie goes to even
        {"0.0234375", {{N, 2}}},          // 1.5 / 64
        {"0.0390625", {{N, 2}}},          // 2.5 / 64
        {"1.2.3", {{N, 77}, {N, 19}}},    // at most one point in a number
        {"M L", {{X, 0}, {X, 0}}},        // upper case is no command
        {"\t\n\f\r ", {}},
        {"\v", {{X, 0}}},
        {"\xc3\xa9", {{X, 0}, {X, 0}}},   // every byte of a non-ASCII character
        {"e.", {{X, 0}, {X, 0}}},
        {"mnlbspc", {{C, 'm'}, {C, 'n'}, {C, 'l'}, {C, 'b'}, {C, 's'}, {C, 'p'}, {C, 'c'}}},
        {"l-5", {{C, 'l'}, {N, -320}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << "text: " << c.text;
}

TEST(AssDrawingTokens, CommandsTakeTheNumbersDirectlyAfterThem) {
    using P = DrawingPoint;
    EXPECT_EQ(drawing_commands(tokenize("m 0 0 l 10 0 x 10 10")),
              (std::vector<DrawingCommand>{{'m', {P{0, 0}}}, {'l', {P{640, 0}}}}));
    // Numbers before the first command, and an odd last number, are dropped.
    EXPECT_EQ(drawing_commands(tokenize("5 5 m 1 2 3 c")),
              (std::vector<DrawingCommand>{{'m', {P{64, 128}}}, {'c', {}}}));
    EXPECT_EQ(points({1, 2, 3, 4, 5}), (std::vector<P>{{1, 2}, {3, 4}}));
    EXPECT_TRUE(drawing_commands(tokenize("")).empty());
}

TEST(AssDrawingTokens, SaturationHoldsWideValuesToThirtyTwoBits) {
    EXPECT_EQ(saturate_i32(std::int64_t(INT32_MAX) - INT32_MIN), INT32_MAX);
    EXPECT_EQ(saturate_i32(std::int64_t(INT32_MIN) - INT32_MAX), INT32_MIN);
    EXPECT_EQ(saturate_i32(-5), -5);
}

}  // namespace
}  // namespace tavik::preview::text_raster
