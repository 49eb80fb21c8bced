#pragma once
// Frame counts in project text shown to the agent are written as
// timecodes, and turned back into frame counts when the agent writes the
// text. The timeline language writes a frame-exact time as
// `<frames>f@<rate>` (120f@29.97); the agent may write the same time as
// `<HH:MM:SS:FF>@<rate>` (00:00:04:00@29.97). The conversion works on the
// text itself, without parsing the language: string literals and `//`
// comments are copied as they are, and so is every token that does not
// read as a time.
//
// Showing frames as timecodes is not part of this build yet, so what the
// agent reads is what the project stores; timecodes the agent writes are
// still read back into frame counts.

#include <string>

namespace tavik::commands::agent_tools::tavik_timecodes {

std::string frames_as_timecodes(std::string text);

// Every `<HH:MM:SS:FF>@<rate>` token outside strings and comments becomes
// `<index>f@<rate>`, the first frame at the rate that begins at or after
// the instant the timecode names at the nominal rate; the rate text is kept
// as written. A token that does not read (not four fields of digits, frames
// not below the nominal rate, minutes or seconds above 59, a rate that is
// not a positive number with at most one point) stays as it was.
std::string timecodes_as_frames(std::string text);

}  // namespace tavik::commands::agent_tools::tavik_timecodes
