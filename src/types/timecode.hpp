#pragma once
// Timecode text HH:MM:SS:FF as users and the agent type it. Always
// non-drop-frame at the nominal whole rate: the frame field counts frames at
// the rate rounded to a whole number (29.97 counts 30 a second). Works on
// seconds as doubles; positions on the timeline use types::Time instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::types::timecode {

// Seconds named by `text`: "HH:MM:SS:FF", "MM:SS:FF", "SS:FF" or a plain
// frame count ("45"). None for anything else, for fields out of range, and
// for a rate that is not finite or rounds below 1.
std::optional<double> parse(std::string_view text, double rate);

// "HH:MM:SS:FF" for |seconds|; hours do not wrap at 24.
std::string format(double seconds, double rate);

// `format`, appended to `out` without building a string of its own: text
// rewriters write many thousands of these.
void append_format(std::string& out, double seconds, double rate);

// The first frame at `frame_rate` that begins at or after the instant the
// timecode names (read at `rate`). None when the text does not parse or
// `frame_rate` is not > 0.
std::optional<std::int64_t> frame_for(std::string_view text, double rate, double frame_rate);

// The sentence that explains why `parse` refused `text`, starting with the
// text in double quotes.
std::string rejection(std::string_view text, double rate);

}  // namespace tavik::types::timecode
