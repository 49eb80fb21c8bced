#pragma once
// The proxy cache folder's name, how a media item finds its own proxy
// there, which proxy stands in for a media item when a render
// compiles, and how large proxies and their small tile proxies are.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"
#include "utils/media_geometry.hpp"

namespace tavik::mlt_engine::proxy {

inline constexpr std::string_view CACHE_FOLDER = "proxies-v1";

// The cached proxy file of `item` for `profile` in `cache_dir`, when one
// exists as a regular file under its key's name (proxy_identity.hpp):
// an item is never attached to a proxy made for another file. Blocking.
std::optional<std::string> find_cached_proxy(const std::filesystem::path& cache_dir, const types::MediaItem& item,
                                             types::ProxyProfile profile);

// The layout tag inside a tile proxy's name: <stem>.tile-640x360-v1.<ext>.
inline constexpr std::string_view TILE_LAYOUT_TAG = "tile-640x360-v1";

// True when three consecutive components of `path` are ".tavik", "cache"
// and "sync": a proxy that arrived through project sync.
bool is_synced_proxy(const std::filesystem::path& path);

// The item's `proxy_path` when it is the item's current proxy: an existing
// regular file that is either a synced proxy while the source file is
// missing on this machine, or a local proxy named by the key of exactly this
// source for the profile it was made with. A process-wide memo by media id
// spares the file reads while the source's status and metadata stay the
// same. Never fails: every error means none.
std::optional<std::string> current_proxy_path(const types::MediaItem& media);

// The current proxy; with `use_proxies` false only a synced one.
std::optional<std::string> preview_proxy_path(const types::MediaItem& media, bool use_proxies);

// True for every media that is not offline; for an offline one, true when
// preview_proxy_path gives a file.
bool has_picture(const types::MediaItem& media, bool use_proxies);

// The small tile proxy beside a proxy: <stem>.tile-640x360-v1.<extension>;
// none when the path has no parent, stem or extension. Not checked on disk.
std::optional<std::filesystem::path> tile_proxy_path(const std::filesystem::path& proxy_path);

// The proxy's pixel size for `profile` (square pixels, divided by 8, 4 or 2,
// even, at least 2); {0, 0} when the media's size is unknown.
utils::media_geometry::Dimensions proxy_dimensions(const types::MediaItem& media,
                                                   types::ProxyProfile profile);

// The tile proxy's size, fitted into 640x360 and even; none when the media's
// size is unknown or it is already no larger than half its own size.
std::optional<utils::media_geometry::Dimensions> tile_proxy_dimensions(const types::MediaItem& media);

}  // namespace tavik::mlt_engine::proxy
