#pragma once
// The ASS drawing language read into tokens and commands. Coordinates are
// 26.6 fixed point (1/64 units) in 32-bit integers from here to the path.
//
//   tokenize("m 0 0 l 1.5 -2")  // m, 0, 0, l, 96, -128
//   drawing_commands(tokenize("m 0 0 l 10 0 x 10 10"))
//   // m (0,0); l (640,0): "x" ends l's numbers, and what follows it belongs
//   // to no command.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavik::preview::text_raster {

enum class DrawingTokenKind : std::int32_t { Command = 0, Number = 1, Invalid = 2 };

struct DrawingToken {
    DrawingTokenKind kind = DrawingTokenKind::Invalid;
    // The command's letter, or the number × 64 rounded to nearest (ties to
    // even) and saturated to 32 bits; 0 for an invalid byte.
    std::int32_t value = 0;
    friend bool operator==(const DrawingToken&, const DrawingToken&) = default;
};

struct DrawingPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const DrawingPoint&, const DrawingPoint&) = default;
};

struct DrawingCommand {
    char letter = 'm';  // one of m n l b s p c
    std::vector<DrawingPoint> points;
    friend bool operator==(const DrawingCommand&, const DrawingCommand&) = default;
};

std::vector<DrawingToken> tokenize(std::string_view text);

// Pairs numbers into points; an odd last number is dropped.
std::vector<DrawingPoint> points(const std::vector<std::int32_t>& numbers);

// Each command with the points of the numbers directly after it. Tokens
// before the first command, and numbers after an invalid token, are skipped.
std::vector<DrawingCommand> drawing_commands(const std::vector<DrawingToken>& tokens);

// A 64-bit intermediate held to the 32-bit range.
constexpr std::int32_t saturate_i32(std::int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace tavik::preview::text_raster
