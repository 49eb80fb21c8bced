#pragma once
// SubRip files as caption files: read into one layer with the parser's
// warnings, written from the visible layers' cues.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "caption/srt_parser.hpp"
#include "base/error.hpp"
#include "types/caption/file.hpp"
#include "types/track.hpp"

namespace tavik::caption::io {

// Reads, decodes (any encoding the decoder knows; a non-UTF-8 one is
// reported first as "encoding_fallback") and parses the file.
Result<types::caption::CaptionFile> read_srt_file(const std::filesystem::path& path);

// Already decoded text; `source_encoding` "UTF-8", no path, no fallback warning.
Result<types::caption::CaptionFile> parse_srt_text(std::string name, std::string_view text);

// "Layer 1" with one cue per entry, Korean jamo composed.
types::caption::CaptionLayer layer_from_entries(const std::vector<SrtEntry>& entries);

// Numbered blocks "n\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext" joined by blank
// lines; a text is written without its blank lines (each would end the block).
std::string write_srt_text(const types::caption::CaptionFile& file);

// The timeline's road. Every caption clip on every track (whatever the
// track's type, visibility or lock), stably sorted by start; the pointers
// live as long as the tracks are neither changed nor moved.
std::vector<const types::clip::CaptionClip*> collect_caption_clips(const std::vector<types::Track>& tracks);

// The clips in the given order, in the same text format as write_srt_text,
// with each clip's content as the cue text.
std::string generate_srt(const std::vector<const types::clip::CaptionClip*>& clips);

}  // namespace tavik::caption::io
