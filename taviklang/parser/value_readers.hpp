#pragma once
// Readers that turn matched value text into what the syntax tree stores. The
// grammar only fixes a value's shape; these read it: unescaped strings,
// numbers, percentages, dimensions and exact durations.
//
// A node reader is given a node whose first child is the value (in practice
// the `prop_value` of a `property`) and looks at that child's rule and text;
// a text reader is given the text itself. Every failure is a `Parse` error
// whose message ends in the offending text.
//
//   get_dimension_value(prop_value)   // "50%" → Percent 50, "1920" → Px 1920
//   parse_duration_value("48f@24")    // Duration::from_frames(48, 24)

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/time.hpp"
#include "taviklang/language_error.hpp"
#include "taviklang/parser/parse_tree.hpp"

namespace taviklang::parser {

template <class T>
using ValueResult = std::expected<T, error::TavikError>;

// ---- text readers ----

// Strips one pair of enclosing double quotes, then resolves escapes: \n, \r
// and \t are the control characters, a backslash before anything else gives
// that character, a final lone backslash is dropped. Never fails.
std::string parse_string(std::string_view text);

// The number before any trailing "%" signs, as written: "50%" gives 50.
ValueResult<double> parse_percentage_value(std::string_view text);

// A frame count ("48f@24"), a timecode ("00:00:01:12@25") or seconds ("2.5s",
// exact as a decimal fraction where it fits; through the tick grid where not).
ValueResult<ast::Duration> parse_duration_value(std::string_view text);

// ---- node readers; `node` must have a child ----

// A string value unescaped; any other value's text as written.
std::string get_string(const ParseNode& node);
// Looks at `node` itself: a string unescaped, a legacy header name trimmed of
// white space, anything else as written.
std::string parse_ident_or_string_pair(const ParseNode& node);
std::string get_ident_or_string(const ParseNode& node);
// Given the `asset_ref` node: the asset's name without the "@".
std::string parse_asset_ref_pair(const ParseNode& node);
// The same name for `clip1`, `"clip1"`, `@clip1` and `@"clip1"`.
std::string get_asset_ref(const ParseNode& node);
// The items of an `array` value; empty for any other value (a number array
// included).
std::vector<std::string> get_string_array(const ParseNode& node);
// A string or array value as a list; anything else as a one-item list of its
// text.
std::vector<std::string> get_string_or_array(const ParseNode& node);
// True only for the text "true".
bool get_bool(const ParseNode& node);
// Keeps nan and inf: refusing non-finite numbers is up to where the tree
// enters a project.
ValueResult<double> get_number_as_f64(const ParseNode& node);
// Truncated toward zero and saturated: negatives and NaN give 0, anything
// above the range 4294967295.
ValueResult<std::uint32_t> get_number_as_u32(const ParseNode& node);
// The numbers of a `number_array` value; empty for any other value.
ValueResult<std::vector<double>> get_number_array_values(const ParseNode& node);
// A number in pixels, a percentage as written; other values read as pixels.
ValueResult<ast::DimensionValue> get_dimension_value(const ParseNode& node);
ValueResult<ast::Duration> get_duration(const ParseNode& node);

}  // namespace taviklang::parser
