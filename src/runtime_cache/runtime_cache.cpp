#include "runtime_cache/runtime_cache.hpp"

#include <mutex>

#include "tavik/version.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::runtime_cache {

namespace {

struct RuntimeCache {
    std::mutex mutex;
    std::filesystem::path default_root;
    std::filesystem::path active_root;
    std::uint64_t location_generation = 0;
    std::uint64_t sweep_generation = 0;
    std::uint64_t other_bytes = 0;  // what the cache's other contents occupy
};

struct Instance : RuntimeCache {
    Instance() {
        if (auto dir = utils::cache_dir()) default_root = *dir;
        active_root = default_root;
    }
};

RuntimeCache& instance() {
    static Instance cache;
    return cache;
}

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (root.empty()) return false;
    auto p = path.lexically_normal();
    auto r = root.lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path frame_root() {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    if (cache.active_root.empty()) return {};
    return cache.active_root / "frames" / kVersion / "frames-v3";
}

std::uint64_t preferred_max_bytes() { return kDefaultMaxBytes; }

std::uint64_t frame_budget() {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    const auto max = preferred_max_bytes();
    return cache.other_bytes >= max ? 0 : max - cache.other_bytes;
}

void write_failed(const std::filesystem::path& path) {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    if (!lies_under(path, cache.active_root)) return;
    cache.active_root = cache.default_root;
    ++cache.location_generation;
}

std::uint64_t location_generation() {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    return cache.location_generation;
}

std::uint64_t sweep_generation() {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    return cache.sweep_generation;
}

void set_active_root(const std::filesystem::path& root) {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    cache.active_root = root.empty() ? cache.default_root : root;
    ++cache.location_generation;
}

void note_sweep() {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    ++cache.sweep_generation;
}

}  // namespace tavik::runtime_cache
