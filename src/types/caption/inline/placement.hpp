#pragma once
// The \pos, \move and \org arguments of caption text, and the two rewrites
// that move a caption by replacing the first placement tag of its text.
//
//   rewrite_first_ass_position("{\\an5\\pos(100,200)}Hi", 150.5, 75)
//       == "{\\an5\\pos(150.5,75)}Hi"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::types::caption::inline_tags {

// \pos(x,y): the anchor point in script coordinates.
struct AssPos {
    double x = 0;
    double y = 0;
    friend bool operator==(const AssPos&, const AssPos&) = default;
};

// \move(x1,y1,x2,y2[,t1,t2]); t1 and t2 are whole milliseconds from the
// line's start, in the order written.
struct AssMove {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    std::optional<std::pair<double, double>> times;
    friend bool operator==(const AssMove&, const AssMove&) = default;
};

using AssPlacement = std::variant<AssPos, AssMove>;

// The trimmed comma-separated fields of `name(…)` at the start of `token`
// (case-sensitive); none when the shape is wrong or a field is empty.
std::optional<std::vector<std::string_view>> parenthesized_fields(std::string_view token,
                                                                  std::string_view name);

// A decimal number ("+1.5", ".5", "5.", "2e-3"), only when finite.
std::optional<double> parse_finite(std::string_view text);
// A signed 32-bit decimal integer, as a double.
std::optional<double> parse_integer(std::string_view text);

// Pos from exactly two finite fields; Move from four, or six with integer
// times. A token naming "pos" is never read as "move".
std::optional<AssPlacement> parse_ass_placement(std::string_view token);

// Six decimals (exact ties to even), trailing zeros and point dropped, never
// an exponent, and "-0" written as "0".
std::string format_ass_coordinate(double value);

// The text with its first placement, when that is a \pos, moved to (x, y).
// None when there is no placement, a block is unclosed, an argument is not
// finite, or the first placement is a \move.
std::optional<std::string> rewrite_first_ass_position(std::string_view text, double x, double y);

// As above, and a \move is shifted as a whole so that the caption stands at
// (x, y) `time` seconds into a cue of `duration` seconds.
std::optional<std::string> rewrite_first_ass_placement_at(std::string_view text, double x,
                                                          double y, double time, double duration);

}  // namespace tavik::types::caption::inline_tags
