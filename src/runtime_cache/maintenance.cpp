#include "runtime_cache/maintenance.hpp"

#include <chrono>
#include <thread>

#include "utils/named_thread.hpp"
#include "runtime_cache/cache_support.hpp"
#include "runtime_cache/leases.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::runtime_cache {

std::optional<CacheHandle> initialize(std::filesystem::path preferences_file) {
    mlt::timeline::install_source_lease_provider(
        [](std::string_view path) -> mlt::timeline::SourceLease { return bake_source_lease(path); });
    CacheHandle cache = instance();
    cache->load_preferences_file(preferences_file);
    return cache;
}

void Maintenance::start(const CacheHandle& cache) {
    if (!cache) return;
    auto thread = mlt_engine::session::spawn_named_thread("runtime-cache-maintenance", [cache] {
        for (std::uint64_t pass = 0;; ++pass) {
            cache->refresh_location();
            if (pass % 60 == 0) {
                if (auto done = cache->maintain(false); !done) {
                    log::warn(kLogTarget, "runtime cache maintenance failed", {{"error", done.error().to_string()}});
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    if (thread) thread->detach();
}

}  // namespace tavik::runtime_cache
