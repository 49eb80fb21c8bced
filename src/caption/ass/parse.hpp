#pragma once
// ASS and SSA scripts as caption files: styles, one layer per ASS layer
// number, the "[Script Info]" entries and the auxiliary sections. Read as
// libass reads them: section headers in any letter case, fractional font
// sizes, SSA's own alignment numbers in "[V4 Styles]", lines inside
// embedded files that begin with ';' or look like "[…]" as data, signed
// time parts, lone CRs ending lines. Lenient (missing columns default, bad
// numbers and colours warn, unknown styles fall back, an event whose time
// does not read is skipped with a warning); failing only on an unreadable
// file or text with nothing of a script (a script of styles or fonts alone
// reads with one empty layer). Event text stays as written.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "types/caption/file.hpp"

namespace tavik::caption::ass {

// Reads and decodes the file (any encoding the decoder knows, without an
// "encoding_fallback" warning), then parses it.
Result<types::caption::CaptionFile> read_ass_file(const std::filesystem::path& path);

// Already decoded text; `source_encoding` "UTF-8", no path.
Result<types::caption::CaptionFile> parse_ass_text(std::string name, std::string_view text);

// Seconds of "H:MM:SS.ss" (any number of hours and decimals; hours and
// minutes may carry blanks and a "-" each, the seconds may not carry
// blanks). Fails with CaptionImport "parse"; seconds that read as infinity
// or NaN fail too.
Result<double> parse_ass_time(std::string_view text);

}  // namespace tavik::caption::ass
