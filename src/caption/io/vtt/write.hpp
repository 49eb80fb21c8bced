#pragma once
// A caption file as WebVTT text: the kept header blocks (styles, then
// regions, then notes), then the visible layers' cues by start time with
// their identifiers (repeats get "-2", "-3", …), region and settings. Cue
// text is written byte for byte except that its blank lines are left out,
// since a blank line would end the cue early and could start a block.

#include <string>

#include "types/caption/file.hpp"

namespace tavik::caption::io::vtt {

std::string write_vtt_text(const types::caption::CaptionFile& file);

}  // namespace tavik::caption::io::vtt
