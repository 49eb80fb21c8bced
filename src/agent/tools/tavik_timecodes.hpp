#pragma once
// Frame counts in project text shown to the agent are written as
// timecodes, and turned back into frame counts when the agent writes the
// text. The timeline language writes a frame-exact time as
// `<frames>f@<rate>` (120f@29.97); the agent may write the same time as
// `<HH:MM:SS:FF>@<rate>` (00:00:04:00@29.97). The conversion works on the
// text itself, without parsing the language: string literals and `//`
// comments are copied as they are, and so is every token that does not
// read as a time. The two directions are inverse on what the printer
// writes: 1800f@29.97 is shown as 00:01:00:01@29.97 (elapsed time at the
// nominal 30, as the screens count it) and read back as 1800.

#include <string>

namespace tavik::commands::agent_tools::tavik_timecodes {

// Every `<frames>f@<rate>` token outside strings and comments becomes
// `<HH:MM:SS:FF>@<rate>` with the rate text as written. A count that is not
// digits fitting 64 bits, or a rate that is not a positive number with at
// most one point, stays as it was.
std::string frames_as_timecodes(std::string text);

// Every `<HH:MM:SS:FF>@<rate>` token outside strings and comments becomes
// `<index>f@<rate>`, the first frame at the rate that begins at or after
// the instant the timecode names at the nominal rate; the rate text is kept
// as written. A token that does not read (not four fields of digits, frames
// not below the nominal rate, minutes or seconds above 59, a rate that is
// not a positive number with at most one point) stays as it was.
std::string timecodes_as_frames(std::string text);

}  // namespace tavik::commands::agent_tools::tavik_timecodes
