#pragma once
// Frame stills kept as files "tavik_frame_<media id>_<milliseconds>.png":
// reading such a name back, and rendering a still into a folder.

#include <filesystem>
#include <optional>
#include <utility>

#include "error.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media {

// The media id and the time in seconds a still's file name stands for;
// none for any other name.
std::optional<std::pair<utils::Uuid, double>> frame_cache_request(const std::filesystem::path& path);

// Renders the still of `media_id` at `seconds` into `frames_dir`. The exact
// frame render is not part of this build yet: Internal "failed to extract
// frame: frame rendering is not built yet".
Result<std::filesystem::path> extract_frame_into(const utils::Uuid& media_id, const std::filesystem::path& frames_dir,
                                                 double seconds);

}  // namespace tavik::commands::media
