#pragma once
// ASS and SSA scripts as caption files: styles, one layer per ASS layer
// number, the "[Script Info]" entries and the auxiliary sections. Lenient
// (missing columns default, bad numbers and colours warn, unknown styles
// fall back), failing only on an unreadable file, a broken timecode or a
// script without events. Event text stays exactly as written.

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"
#include "types/caption/file.hpp"

namespace tavik::caption::ass {

// Reads and decodes the file (any encoding the decoder knows, without an
// "encoding_fallback" warning), then parses it.
Result<types::caption::CaptionFile> read_ass_file(const std::filesystem::path& path);

// Already decoded text; `source_encoding` "UTF-8", no path.
Result<types::caption::CaptionFile> parse_ass_text(std::string name, std::string_view text);

// Seconds of "H:MM:SS.ss" (any number of hours and decimals; hours and
// minutes may carry blanks, the seconds may not). Fails with CaptionImport
// "parse"; seconds that read as infinity or NaN fail too.
Result<double> parse_ass_time(std::string_view text);

}  // namespace tavik::caption::ass
