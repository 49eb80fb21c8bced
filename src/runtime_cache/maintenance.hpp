#pragma once
// The runtime cache's settings and its maintenance thread. Neither is part
// of this build yet: the handle only carries the settings file, and the
// maintenance starts no thread.

#include <filesystem>
#include <optional>

namespace tavik::runtime_cache {

struct CacheHandle {
    std::filesystem::path settings_file;  // runtime-cache.json
};

inline std::optional<CacheHandle> initialize(std::filesystem::path settings_file) {
    return CacheHandle{std::move(settings_file)};
}

struct Maintenance {
    static void start(const CacheHandle&) {}
};

}  // namespace tavik::runtime_cache
