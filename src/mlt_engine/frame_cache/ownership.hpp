#pragma once
// Which folders the frame cache may write into and delete from. A folder is
// the cache's own when it carries the ownership marker with its exact
// content; an empty folder is claimed by writing the marker, a folder that
// holds anything else without the marker is never adopted, and pruning only
// ever deletes the cache's own file names inside owned folders.
//
//   if (claim_directory(dir).value_or(false)) …store frames…
//   if (is_owned(old) && is_cache_file(entry)) remove_if_present(entry);

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tavik::mlt_engine::frame_cache {

inline constexpr std::string_view kOwnershipMarkerName = ".tavik-mlt-frame-cache-v2";
inline constexpr std::string_view kOwnershipMarkerContent = "Tavik MLT frame cache v2\n";
inline constexpr std::string_view kCacheFileExtension = ".sbgra";

using OwnershipResult = std::expected<bool, std::error_code>;

// mkdir -p with 0700 for every folder it makes: the cache lives inside the
// per-user cache and nobody else needs to list or write it.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& directory);

// Creates the folder (0700, missing parents too) and answers whether it is
// now the cache's own: a marker with the exact content, or an empty folder
// in which the marker was just written.
OwnershipResult claim_directory(const std::filesystem::path& directory);
// True only when the marker can be read and holds exactly its content.
bool is_owned(const std::filesystem::path& directory);
// Removes the marker when present.
std::expected<void, std::error_code> release_directory(const std::filesystem::path& directory);
// Removes the file; a file that is already gone counts as removed.
std::expected<void, std::error_code> remove_if_present(const std::filesystem::path& file);

// "{64 lower-case hex}.sbgra"
bool is_cache_file(const std::filesystem::path& path);
// ".{64 lower-case hex}.{uuid}.tmp"
bool is_temp_file(const std::filesystem::path& path);

}  // namespace tavik::mlt_engine::frame_cache
