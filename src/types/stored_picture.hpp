#pragma once
// The picture of a media item as its file stores it. A media item's
// `media_info` describes the picture as it is displayed, turned upright; a
// quarter display turn (90 or 270 degrees) stores it with width and height
// exchanged. Whatever reads the file's frames before they are turned (the
// orientation filter asks its producer for the stored frame) takes its size
// from here; everything else uses `media_info` as it is.

#include "types/media.hpp"
#include "utils/media_geometry.hpp"

namespace tavik::types {

// True for a display rotation of 90 or 270 degrees.
bool quarter_turned(const MediaItem& item);

// The stored frame size: `media_info`'s width and height, exchanged for a
// quarter turn.
utils::media_geometry::Dimensions stored_picture_size(const MediaItem& item);

}  // namespace tavik::types
