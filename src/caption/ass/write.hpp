#pragma once
// A caption file as an ASS v4.00+ script, and the check that lists what
// other programs may trip over before such a script is written.
//
// Margins of a file that came from ASS are script pixels and are written as
// stored; every other file keeps them in percent of the play resolution and
// has them converted.

#include <string>
#include <vector>

#include "caption/diagnostics.hpp"
#include "types/caption/file.hpp"

namespace tavik::caption::ass {

// "[Script Info]", "[Aegisub Project Garbage]", "[V4+ Styles]", "[Events]",
// then "[Fonts]", "[Graphics]" and "[Aegisub Extradata]", each line ending
// in "\n". Never fails; values are written as they are, unchecked.
std::string write_ass_text(const types::caption::CaptionFile& file);

// Cues naming a style the file does not have, cues ending before they
// start, and non-ASCII font names; none of them carries a line.
std::vector<CaptionImportWarning> validate_for_export(const types::caption::CaptionFile& file);

}  // namespace tavik::caption::ass
