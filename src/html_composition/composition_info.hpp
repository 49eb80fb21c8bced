#pragma once
// Media items that are HTML compositions carry the composition's own
// duration, rate and size instead of what a media probe reports.

#include "types/media.hpp"

namespace tavik::html_composition {

// Replaces the media info of an HTML composition and answers true; any
// other item (and a failed probe) is left as it is with false. Only the
// media info is replaced; the rest of the item stays.
bool restore_composition_info(types::MediaItem& media_item);

}  // namespace tavik::html_composition
