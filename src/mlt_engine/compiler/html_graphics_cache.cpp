#include "mlt_engine/compiler/html_graphics_cache.hpp"

#include <mutex>

#include "runtime_cache/unfinished_run.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

namespace fs = std::filesystem;

namespace {

// Until the runtime cache keeps its own configured location, the active root
// is the user's cache folder, and a failed write moves it to the private
// runtime folder for the rest of the run.
struct DefaultRoots {
    std::mutex lock;
    fs::path active;
    bool moved = false;
};

DefaultRoots& roots() {
    static DefaultRoots value;
    return value;
}

fs::path primary_root() {
    auto dir = utils::cache_dir();
    return dir ? *dir / "runtime-cache" : fs::path();
}

fs::path fallback_root() {
    auto dir = utils::runtime_dir();
    return dir ? *dir / "runtime-cache" : fs::path();
}

BakeCache default_cache() {
    BakeCache cache;
    cache.refresh_location = [] {
        std::lock_guard lock(roots().lock);
        if (!roots().moved) roots().active = primary_root();
    };
    cache.active_root = [] {
        std::lock_guard lock(roots().lock);
        if (roots().active.empty()) roots().active = primary_root();
        return roots().active;
    };
    cache.write_failed = [](const fs::path& path) {
        std::lock_guard lock(roots().lock);
        std::string rest;
        if (roots().active.empty() || !utils::strip_path_prefix(path.native(), roots().active.native(), rest)) return;
        const fs::path fallback = fallback_root();
        if (fallback.empty() || fallback == roots().active) return;
        roots().active = fallback;
        roots().moved = true;
    };
    // No sweep runs in this build, so nothing has to be kept away from a
    // folder: a lease is an empty handle.
    cache.lease_run = [](const fs::path&) -> Result<std::shared_ptr<void>> { return std::make_shared<int>(0); };
    cache.discard_unfinished_run = [](const fs::path& entry) {
        return runtime_cache::cleanup::discard_unfinished_run(entry);
    };
    cache.retain_for_build = [](const fs::path&) -> Result<void> { return {}; };
    cache.maintain = []() -> Result<void> { return {}; };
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
