#pragma once
// The media an export would show as offline: clips on the sequence (and on
// the sequences nested in it) whose media item is gone, or whose file is
// offline with no usable proxy, export as plain black in their place. The
// queue tells the page so before the render starts.

#include <optional>
#include <string>
#include <vector>

#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::export_offline_media {

// The offline media's file names, each once, in timeline order; a clip
// whose media item no longer exists is named by its media id.
std::vector<std::string> offline_media(const types::ProjectState& project, utils::Uuid sequence_id, bool use_proxies);

// "Offline media will export as black: a.mov, b.mov", or none.
std::optional<std::string> offline_media_warning(const types::ProjectState& project, utils::Uuid sequence_id,
                                                 bool use_proxies);

}  // namespace tavik::commands::export_offline_media
