#pragma once
// The placement state of a graphic clip: when each anchored beat starts and
// where each tracked element stands, in the graphic's own seconds and
// pixels. Recomputed whenever asked (the file parsing is cached per file
// version); the graphic's page reads it as `window.__tavikState`.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphic_anchor.hpp"

namespace tavik::types {
struct MediaItem;
}

namespace tavik::graphic_anchor {

struct PlacementState {
    std::map<std::string, double> beats;                // beat id → local start, to the millisecond
    std::map<std::string, std::vector<Sample>> tracks;  // data-track → [t, x, y] in local seconds and pixels

    bool empty() const { return beats.empty() && tracks.empty(); }
    // Compact JSON; an empty map is left out. Nothing when both are empty or
    // a number is not finite.
    std::optional<std::string> to_page_json() const;
};

// The state of one graphic clip of `sequence`. Local time is the clip's
// source_in + (timeline time − timeline_in); speed and reverse play no part.
PlacementState placement_state(const types::Sequence& sequence, const types::clip::Clip& graphic,
                               const DocumentAnchors& anchors);

// Every enabled clip of online graphic media on the sequence that has
// something to place, by clip id (hyphenated lower case, ascending).
std::map<std::string, PlacementState> sequence_states(const types::Sequence& sequence,
                                                      const std::vector<types::MediaItem>& media_items);

}  // namespace tavik::graphic_anchor
