#include "proxy/cache_dir.hpp"

#include "media_catalog/proxy.hpp"
#include "state/app/app_state.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::mlt_engine::proxy {

namespace fs = std::filesystem;

runtime::Task<Result<fs::path>> proxy_cache_dir(state::app::AppState& state, platform::AppHandle* /*app*/) {
    {
        auto watcher = co_await state.project.workspace_watcher.read();
        if (*watcher) co_return (*watcher)->root() / ".tavik" / "cache" / CACHE_FOLDER;
    }
    auto cache = utils::cache_dir();
    if (!cache) {
        co_return std::unexpected(
            TavikError::internal("cannot resolve the application proxy cache: " + cache.error().to_string()));
    }
    co_return *cache / CACHE_FOLDER;
}

}  // namespace tavik::mlt_engine::proxy
