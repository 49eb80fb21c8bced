#pragma once
// Where the proxy files of a window's media live. It reads the window's
// state, so it lives with the proxy commands that ask for it.

#include <filesystem>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::mlt_engine::proxy {

// The proxy cache folder: <project>/.tavik/cache/proxies-v1 while the window
// watches a workspace, else <user cache>/proxies-v1. Not created here.
// Internal "cannot resolve the application proxy cache: {}".
runtime::Task<Result<std::filesystem::path>> proxy_cache_dir(state::app::AppState& state,
                                                             platform::AppHandle* app);

}  // namespace tavik::mlt_engine::proxy
