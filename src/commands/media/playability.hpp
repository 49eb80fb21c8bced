#pragma once
// Whether a media file plays as it is or needs a proxy first.

#include <string_view>

#include "types/media.hpp"

namespace tavik::commands::media {

// Until the import's probe rules decide otherwise, every file counts as
// directly playable: opening a project then never schedules proxies on its
// own.
types::Playability classify_playability(std::string_view path, const types::MediaInfo& media_info);

}  // namespace tavik::commands::media
