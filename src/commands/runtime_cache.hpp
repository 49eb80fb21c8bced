#pragma once
// The page's view of the runtime cache: its status, its preferences and
// clearing it. Every file-system step runs on the blocking pool.

#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime_cache/snapshot.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::runtime_cache {
class RuntimeCache;
}

namespace tavik::commands::runtime_cache {

using tavik::runtime_cache::CachePreferences;
using tavik::runtime_cache::CacheSnapshot;

// What clearing does beside the sweep, to the program's frame caches and the
// page's segment status.
struct ClearServices {
    // Stops program cache warming, so nothing refills what is cleared.
    std::function<void(platform::AppHandle*)> cancel_warming;
    // Invalidates the window state's MLT frame cache and clears its
    // prerender coverage, for the main state and every project window.
    std::function<Result<void>(platform::AppHandle*)> invalidate_windows;
    // Sends the segment cache status to the page.
    std::function<runtime::Task<void>(platform::AppHandle*)> emit_cache_status;
};
ClearServices default_clear_services();

runtime::Task<Result<CacheSnapshot>> get_runtime_cache_status();
runtime::Task<Result<CacheSnapshot>> set_runtime_cache_preferences(CachePreferences preferences,
                                                                   bool clear_previous);
runtime::Task<Result<CacheSnapshot>> clear_runtime_cache(platform::AppHandle* app);
runtime::Task<Result<CacheSnapshot>> clear_runtime_cache_with(platform::AppHandle* app, ClearServices services);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

// Points the commands at another cache than the process's (tests); none
// restores the process's.
void use_cache(std::shared_ptr<tavik::runtime_cache::RuntimeCache> cache);
void use_clear_services(std::optional<ClearServices> services);

}  // namespace tavik::commands::runtime_cache
