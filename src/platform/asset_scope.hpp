#pragma once
// The scope of the local-file scheme `asset:`: which files a page may load
// by path. The configured patterns ("$APPCACHE/**/*", "$CACHE/tavik/**/*")
// resolve to folders; a request is served only when its canonical path (all
// links resolved) lies strictly inside one of them.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavik::app_handlers {

struct AssetScopeFolders {
    std::filesystem::path app_cache;  // $APPCACHE: <cache home>/<identifier>
    std::filesystem::path cache;      // $CACHE: the user's cache folder
};

// The folders of this user: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache.
Result<AssetScopeFolders> asset_scope_folders();

// The folders the patterns allow. Only the form "<$VAR>[/<name>…]/**/*" is
// understood; any other pattern is refused (a fault of the build).
std::expected<std::vector<std::filesystem::path>, std::string> resolve_asset_scope(
    std::span<const std::string_view> patterns, const AssetScopeFolders& folders);

// The canonical path of an existing regular file inside one of `roots`, or
// the refusal (an `Io` error naming the path). Links are resolved before the
// check, so a link inside the scope cannot lead out of it.
Result<std::filesystem::path> confine_asset_path(const std::filesystem::path& requested,
                                                 std::span<const std::filesystem::path> roots);

}  // namespace tavik::app_handlers
