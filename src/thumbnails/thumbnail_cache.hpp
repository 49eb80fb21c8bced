#pragma once
// The project's thumbnail cache, .tavik/cache/thumbnails: one PNG per source
// file, named after the file's identity on disk rather than the media item,
// so an unchanged file finds its thumbnail again (after a reopen, a rename
// of the item, a re-import) and a changed file gets a new one. No index and
// no expiry: a file stays until the folder is deleted.
//
//   auto path = co_await ensure_thumbnail(root, item, *callers, sessions);   // none: no thumbnail now

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "thumbnails/thumbnail_retry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"

namespace tavik::commands::thumbnail {

inline constexpr std::uint32_t kCacheThumbnailWidth = 480;
inline constexpr std::uint32_t kCacheThumbnailHeight = 270;
inline constexpr double kCacheThumbnailTime = 1.0;

// The file identity key of `path` (or, when its metadata cannot be read, the
// BLAKE3 of its canonical path, else of the path as given), "-v" and the
// version: 6 for an extension that is "png" in any case, 5 otherwise.
std::string thumb_cache_key(const std::filesystem::path& path);

// `root`/.tavik/cache/thumbnails/<key>.png
std::filesystem::path thumbnail_cache_path(const std::filesystem::path& root, const std::filesystem::path& media_path);

// Writes `png` as the cached thumbnail of `media_path` in one step and
// answers its path. The cache's folders are made and entered without
// following links: a link planted in a project's `.tavik` (a downloaded
// project, say) makes this fail ("Too many levels of symbolic links")
// instead of writing where the link points.
runtime::Task<std::expected<std::filesystem::path, std::string>> write_cached_thumbnail(
    std::filesystem::path root, std::filesystem::path media_path, std::string png);

// The cached thumbnail of the media's file, made (at 1.0 s, within 480 ×
// 270, in the background) when missing; none for media without a picture
// or when nothing is made now. Never fails: problems are warnings. The item
// is never changed.
runtime::Task<std::optional<std::filesystem::path>> ensure_thumbnail(std::filesystem::path root,
                                                                     types::MediaItem media,
                                                                     runtime::AsyncSemaphore& callers,
                                                                     SharedThumbnailSessions sessions);

}  // namespace tavik::commands::thumbnail
