#include "mlt_engine/compiler/html_graphics_cache.hpp"

#include <mutex>

#include "runtime_cache/leases.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "runtime_cache/unfinished_run.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace fs = std::filesystem;

namespace {

TavikError cache_failure(const runtime_cache::CacheError& error) { return TavikError::io("cache: " + error.to_string()); }

// The process's runtime cache: its active root, its fallback after a failed
// write, its leases and its sweep.
BakeCache default_cache() {
    BakeCache cache;
    cache.refresh_location = [] { runtime_cache::instance()->refresh_location(); };
    cache.active_root = [] { return runtime_cache::instance()->active_root(); };
    cache.write_failed = [](const fs::path& path) { runtime_cache::instance()->write_failed(path); };
    cache.lease_run = [](const fs::path& folder) -> Result<std::shared_ptr<void>> {
        auto lease = runtime_cache::lease_run(folder);
        if (!lease) return std::unexpected(cache_failure(lease.error()));
        return std::shared_ptr<void>(std::const_pointer_cast<runtime_cache::RunLease>(std::move(*lease)));
    };
    cache.discard_unfinished_run = [](const fs::path& entry) {
        return runtime_cache::cleanup::discard_unfinished_run(entry);
    };
    cache.retain_for_build = [](const fs::path& entry) -> Result<void> {
        if (auto retained = runtime_cache::retain_for_build(entry); !retained) {
            return std::unexpected(cache_failure(retained.error()));
        }
        return {};
    };
    cache.maintain = []() -> Result<void> {
        if (auto swept = runtime_cache::instance()->maintain(false); !swept) {
            return std::unexpected(cache_failure(swept.error()));
        }
        return {};
    };
    return cache;
}

struct Installed {
    std::mutex lock;
    std::optional<BakeCache> cache;
};

Installed& installed() {
    static Installed value;
    return value;
}

}  // namespace

BakeCache bake_cache() {
    std::lock_guard lock(installed().lock);
    if (installed().cache) return *installed().cache;
    return default_cache();
}

void set_bake_cache(std::optional<BakeCache> cache) {
    std::lock_guard lock(installed().lock);
    installed().cache = std::move(cache);
}

}  // namespace tavik::mlt_engine::compiler::html_graphics
