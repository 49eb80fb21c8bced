#pragma once
// Cue text between the formats' markup. A cue's text holds the editor's own
// inline form (ASS override blocks and escapes, which the caption
// projection draws as styled runs), except in a file read from WebVTT,
// whose cue text stays WebVTT markup as written so that it goes back out
// unchanged. Each writer asks here for the text in its own markup:
//
//   SubRip   <b> <i> <u> <s> <font color>, and the placement tags
//            (\an, \pos, \move) that SubRip players honour
//   WebVTT   <b> <i> <u>, the default colour classes, escaped & < >
//   SBV      plain text
//   ASS      the inline form (a WebVTT text is converted)
//
// Line breaks become the target's own; override blocks, drawings and tags
// the target has no place for are dropped, never written as text.
//
//   srt_markup_to_inline("<i>Hi</i>")                 // "{\i1}Hi{\i0}"
//   cue_text_for(file, cue, TextTarget::Srt)          // "<i>Hi</i>"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/caption/file.hpp"

namespace tavik::caption::io {

// SubRip's <b> <i> <u> <s> (any letter case) and <font color= face= size=>
// as override tags; every other "<…>" tag is removed. A "<" that does not
// open a tag (no letter or "/" after it, no ">" later) and a stray ">" are
// text. Braces and backslashes stay: SubRip writers put ASS tags such as
// {\an8} there for players to honour.
std::string srt_markup_to_inline(std::string_view text);

// The text without any markup: what SubRip's plain readers show.
std::string srt_markup_to_plain(std::string_view text);

enum class TextTarget : std::uint8_t { Srt, Vtt, Plain, Ass };

// The cue's text in the target's markup.
std::string cue_text_for(const types::caption::CaptionFile& file, const types::caption::CaptionCue& cue,
                         TextTarget target);

// The speaker a WebVTT text names with one <v> tag around the whole cue,
// for the ASS Name column; none otherwise.
std::optional<std::string> vtt_voice(std::string_view text);

// Whether a format without comment events shows the cue: ASS Comment lines
// are notes for the script's authors, never drawn.
inline bool shown_outside_ass(const types::caption::CaptionCue& cue) { return cue.is_dialogue; }

}  // namespace tavik::caption::io
