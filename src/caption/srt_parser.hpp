#pragma once
// The SubRip parser shared by the caption-file import and the timeline's
// SRT import: lenient about structure (missing numbers, stray lines, dotted
// milliseconds, inverted or empty cues become warnings). A cue whose
// timecode does not read is skipped with a warning, as players skip it; only
// a timing line that is not one "-->" between two stamps fails the parse.
// Coordinates after the end stamp ("X1:… X2:…") are ignored, and a lone
// carriage return ends a line as players take it.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caption/diagnostics.hpp"
#include "base/error.hpp"

namespace tavik::caption {

// One cue: start <= end, text not empty and trimmed, markup removed.
// `source_text` is the cue's lines as written, tags included, for the
// readers that keep the styling; it takes no part in comparisons.
struct SrtEntry {
    std::string text;
    double start = 0;  // seconds
    double end = 0;
    std::string source_text;
    friend bool operator==(const SrtEntry& a, const SrtEntry& b) {
        return a.text == b.text && a.start == b.start && a.end == b.end;
    }
};

struct SrtTimecode {
    double seconds = 0;
    bool uses_dot = false;  // "." before the milliseconds instead of ","
};

// "HH:MM:SS,mmm" with any number of digits in each part (the milliseconds
// count as written: ",5" is 5 ms). Fails with Internal.
Result<SrtTimecode> parse_timecode(std::string_view text);

// Appends the warnings to `collector`; on failure the caller drops them.
Result<std::vector<SrtEntry>> parse_srt_inner(std::string_view text, WarningCollector& collector);

Result<std::pair<std::vector<SrtEntry>, std::vector<CaptionImportWarning>>> parse_srt_with_warnings(
    std::string_view text);
Result<std::vector<SrtEntry>> parse_srt(std::string_view text);

}  // namespace tavik::caption
