#pragma once
// The smaller stand-ins (a poster image and a proxy video) that project
// sync moves in place of a large video's original, kept in the workspace
// under ".tavik/cache/sync/<media key>/" and named by the content hash of
// the original they were made from:
//
//   poster_key("Footage/a.mov", "ab12…")  // ".tavik/cache/sync/Footage/a.mov/ab12….poster.png"
//   proxy_key("Footage/a.mov", "ab12…")   // "…/ab12….proxy-balanced.mp4"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/proxy_profile.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// ".tavik/cache/sync/<media key>".
std::string derivative_folder_key(std::string_view media_key);
std::string poster_key(std::string_view media_key, std::string_view content_hash);
std::string proxy_key(std::string_view media_key, std::string_view content_hash);

// The profile a proxy file's name ends with (".proxy-performance.mp4",
// ".proxy-balanced.mp4", ".proxy-quality.avi"), none for any other name.
std::optional<types::ProxyProfile> proxy_profile_of(std::string_view file_name);

// The synced state of an item as the page reads it: {"state": "proxy"}
// when the proxy is on disk, else "poster", else "onServer". Blocking.
nlohmann::json local_state(const std::filesystem::path& root, std::string_view media_key,
                           std::string_view content_hash);

// Removes every regular file of the media key's derivative folder except,
// with `keep`, those named "<keep>.…", then the folder when it is empty.
// Errors are ignored. Blocking.
void prune_derivatives(const std::filesystem::path& root, std::string_view media_key,
                       const std::optional<std::string>& keep);

// Relinks every media item whose file cannot be read to the newest proxy
// and poster in its derivative folder (the item's project-relative key
// names the folder); items outside the workspace and projects without one
// are left alone. Answers whether an item changed. Blocking.
bool reconnect_synced_derivatives(types::ProjectState& project);

}  // namespace tavik::commands::project
