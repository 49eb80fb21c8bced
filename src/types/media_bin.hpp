#pragma once
// Which media items belong in the media bin: an item whose folder is the nil
// id was taken out of the bin (it stays in the project because a timeline
// still uses it), so searches and analyses of the bin pass it by.

#include "types/media.hpp"

namespace tavik::types::media {

inline bool is_media_bin_item(const MediaItem& item) { return !(item.folder_id && item.folder_id->is_nil()); }

}  // namespace tavik::types::media
