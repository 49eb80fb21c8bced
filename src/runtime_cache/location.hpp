#pragma once
// Claiming and checking a folder as a runtime cache root.

#include <filesystem>
#include <span>
#include <string_view>

#include "runtime_cache/cache_error.hpp"

namespace tavik::runtime_cache {

inline constexpr std::string_view kRootMarkerName = ".tavik-runtime-cache-v1";
inline constexpr std::string_view kRootMarkerContent = "Tavik runtime cache v1\n";
inline constexpr std::string_view kMaintenanceLockName = ".maintenance.lock";
inline constexpr std::string_view kDefaultRootName = "tavik-runtime-cache";

// Where removable volumes are mounted: a volume folder is `base` followed by
// `depth` more components (/media/<user>/<vol> has depth 2). A volume folder
// on the same device as its parent is an empty mount point.
struct VolumeBase {
    std::filesystem::path base;
    int depth = 1;
};
std::span<const VolumeBase> default_volume_bases();

// Checks a candidate location and claims it: creates it (0700) with its
// marker and its "frames" and "graphics" folders, after making sure it is
// not a link, lies on a mounted volume and holds nothing foreign.
CacheResult<void> probe(const std::filesystem::path& path);
CacheResult<void> probe(const std::filesystem::path& path, std::span<const VolumeBase> volumes);

// Whether `file` is a regular file (links not followed) holding exactly
// `content`.
bool reads_exactly(const std::filesystem::path& file, std::string_view content);

}  // namespace tavik::runtime_cache
