#include "types/stored_picture.hpp"

namespace tavik::types {

bool quarter_turned(const MediaItem& item) {
    return item.display_rotation_degrees == 90 || item.display_rotation_degrees == 270;
}

utils::media_geometry::Dimensions stored_picture_size(const MediaItem& item) {
    const MediaInfo& shown = item.media_info;
    if (quarter_turned(item)) return {shown.height, shown.width};
    return {shown.width, shown.height};
}

}  // namespace tavik::types
