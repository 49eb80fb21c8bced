#pragma once
// Where proxy files of a window's media live and how a media item finds its
// own proxy there.

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::mlt_engine::proxy {

inline constexpr std::string_view CACHE_FOLDER = "proxies-v1";

// The proxy cache folder: <project>/.tavik/cache/proxies-v1 while the window
// watches a workspace, else <user cache>/proxies-v1. Not created here.
// Internal "cannot resolve the application proxy cache: {}".
runtime::Task<Result<std::filesystem::path>> proxy_cache_dir(state::app::AppState& state,
                                                             platform::AppHandle* app);

// The cached proxy file of `item` for `profile` in `cache_dir`, when one
// exists. Proxy file names come from a fingerprint of the source that is not
// computed yet, so no cached proxy is found: an item is never attached to a
// proxy made for another file.
std::optional<std::string> find_cached_proxy(const std::filesystem::path& cache_dir, const types::MediaItem& item,
                                             types::ProxyProfile profile);

}  // namespace tavik::mlt_engine::proxy
