#pragma once
// The process-wide runtime cache: where rendered frames and other
// regenerable data live on disk.

#include <filesystem>

namespace tavik::runtime_cache {

// The folder of the frame cache for this application version: the cache's
// active root joined with "frames" and the version. Set up on first use;
// empty when the user has no cache folder at all, and then nothing is kept
// on disk.
std::filesystem::path frame_root();

}  // namespace tavik::runtime_cache
