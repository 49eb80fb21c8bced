#pragma once
// Line and field scanning shared by the caption file readers: lines split
// the way every reader but SRT's splits them, Unicode white space, and the
// strict decimal integers their number fields take.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::caption {

// Lines at "\n"; a "\r" right before the "\n" belongs to the line ending.
// A last line without "\n" counts (a lone trailing "\r" stays on it); a
// "\n" at the very end starts no further line. Empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces between every `separator` (one more than there are
// separators; an empty text is one empty piece).
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

// Without leading / trailing Unicode white space (White_Space property).
std::string_view trim_start_space(std::string_view text);
std::string_view trim_end_space(std::string_view text);
// The pieces between runs of Unicode white space; none for blank text.
std::vector<std::string_view> split_at_space(std::string_view text);
// The text from its first Unicode white space on (empty when there is none);
// `head` gets what stands before it.
std::string_view split_at_first_space(std::string_view text, std::string_view& head);

// Without every U+FEFF at its start.
std::string_view strip_leading_bom(std::string_view text);

// Decimal digits only, after one optional sign: "+" for the unsigned forms,
// "+" or "-" for the signed one; the value must fit. No trimming: a blank
// anywhere fails.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace tavik::caption
