#include "runtime_cache/runtime_cache.hpp"

#include "tavik/version.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::runtime_cache {

namespace {

struct RuntimeCache {
    std::filesystem::path active_root;
};

const RuntimeCache& instance() {
    static const RuntimeCache cache = [] {
        RuntimeCache c;
        if (auto dir = utils::cache_dir()) c.active_root = *dir / "runtime-cache";
        return c;
    }();
    return cache;
}

}  // namespace

std::filesystem::path frame_root() {
    const auto& root = instance().active_root;
    if (root.empty()) return {};
    return root / "frames" / kVersion;
}

}  // namespace tavik::runtime_cache
