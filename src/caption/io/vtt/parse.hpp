#pragma once
// WebVTT files as caption files, read as browsers read them: a block that
// is neither a cue nor a header block, and a cue whose timing does not read
// (browsers want MM:SS.mmm with two-digit minutes and seconds and three
// millisecond digits), is skipped with a warning and the rest
// of the file is read ("dropped_header_block" for a block that is no cue,
// "non_standard_timecode" for a timing that does not read). Lone CRs end
// lines, NUL reads as U+FFFD. Cue
// text, markup and character references are kept verbatim; cue settings
// other than the region are kept as text in the cue's `effect`; STYLE,
// REGION and NOTE blocks go to the file's `vtt_header`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/caption/file.hpp"

namespace tavik::caption::io::vtt {

// The bytes must be UTF-8; nothing else is tried.
Result<types::caption::CaptionFile> read_vtt_file(const std::filesystem::path& path);

// Already decoded text; `source_encoding` is always "UTF-8".
Result<types::caption::CaptionFile> parse_vtt_text(std::string name, std::string_view text);

// Seconds of "[H…H:]MM:SS.mmm". Fails with CaptionImport "format".
Result<double> parse_vtt_timecode(std::string_view text);

// The body of a NOTE or STYLE block: the keyword line's rest (if any) and
// the further lines, joined by "\n".
std::string vtt_block_body(const std::vector<std::string_view>& lines, std::string_view keyword);

}  // namespace tavik::caption::io::vtt
