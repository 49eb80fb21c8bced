#pragma once
// SBV captions: blocks of "H:MM:SS.mmm,H:MM:SS.mmm" and text lines. The
// reader drops what does not fit (text outside a block, blocks without
// text), reports a cue that does not end after it starts
// ("negative_or_inverted_duration", dropped), and fails only on a timing
// line whose numbers do not read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/caption/file.hpp"

namespace tavik::caption {

// Two colons with a "." after the second: the shape of one SBV time. Nothing
// is parsed.
bool looks_like_sbv_time(std::string_view text);

// Seconds of "H:MM:SS.fff"; the fraction's first three digits are the
// milliseconds ("5" is 500, "1234" is 123). Fails with CaptionImport "parse".
Result<double> parse_sbv_time(std::string_view text);

// Already decoded text into one layer; `source_encoding` "UTF-8".
Result<types::caption::CaptionFile> parse_sbv_text(std::string name, std::string_view text);

// The visible layers' cues by start, blank lines of their texts left out,
// blocks joined by one empty line; no final line feed.
std::string write_sbv_text(const types::caption::CaptionFile& file);

}  // namespace tavik::caption
