#pragma once
// Karaoke tags of caption text: \k, \K, \kf and \ko time one syllable (in
// hundredths of a second), \kt sets the karaoke clock.
//
//   parse_karaoke_tag("kf50")   // KaraokeSpan{Sweep, 500 ms}
//   parse_karaoke_tag("kt120")  // KaraokeStart{1200 ms}
//   has_ass_inline_karaoke("{\\k20}word") == true

#include <optional>
#include <string_view>
#include <variant>

#include "types/caption/text_run.hpp"

namespace tavik::types::caption::inline_tags {

// \kt: the clock jumps to this time, milliseconds from the cue start.
struct KaraokeStart {
    double start_ms = 0;
    friend bool operator==(const KaraokeStart&, const KaraokeStart&) = default;
};

// One syllable; negative durations are kept as written.
struct KaraokeSpan {
    CaptionKaraokeMode mode = CaptionKaraokeMode::Step;
    double duration_ms = 0;
    friend bool operator==(const KaraokeSpan&, const KaraokeSpan&) = default;
};

using KaraokeTag = std::variant<KaraokeStart, KaraokeSpan>;

// None for a tag that is not a karaoke tag or whose value is not a finite
// number; an empty value is 0 for \kt and one second for the others.
std::optional<KaraokeTag> parse_karaoke_tag(std::string_view tag);

// Whether any override block holds a karaoke tag (\kt included).
bool has_ass_inline_karaoke(std::string_view text);

}  // namespace tavik::types::caption::inline_tags
