#pragma once
// Start-up of the runtime cache: loading the user's preferences into the
// process instance, and the thread that keeps the cache within its limits.

#include <filesystem>
#include <memory>
#include <optional>

namespace tavik::runtime_cache {

class RuntimeCache;
using CacheHandle = std::shared_ptr<RuntimeCache>;

// Installs the lease provider for baked sources, loads `preferences_file`
// into the process instance and answers it. Called once at start-up.
std::optional<CacheHandle> initialize(std::filesystem::path preferences_file);

struct Maintenance {
    // Starts "runtime-cache-maintenance", which re-checks the location every
    // second and sweeps at its start and about every 60 seconds. It keeps
    // the cache alive and never ends; a thread that cannot start is dropped.
    static void start(const CacheHandle& cache);
};

}  // namespace tavik::runtime_cache
