#pragma once
// What a graphic bake asks of the runtime cache: where entries live, the
// switch to the fallback location after a failed write, the leases that keep
// the sweep away from a folder in use, and the sweep itself. One seam, so
// that bakes can run against a cache of a test's own.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {

struct BakeCache {
    // Re-reads the configured location before a root is taken.
    std::function<void()> refresh_location;
    std::function<std::filesystem::path()> active_root;
    // Moves the active root to the fallback when `path` lay under it.
    std::function<void(const std::filesystem::path& path)> write_failed;
    // A shared handle that keeps the sweep away from the folder while alive.
    std::function<Result<std::shared_ptr<void>>(const std::filesystem::path& folder)> lease_run;
    std::function<bool(const std::filesystem::path& entry)> discard_unfinished_run;
    // Keeps the entry leased until the current export build ends.
    std::function<Result<void>(const std::filesystem::path& entry)> retain_for_build;
    // The sweep under the current preferences.
    std::function<Result<void>()> maintain;
};

// The cache bakes use; the process's runtime cache unless replaced.
BakeCache bake_cache();
// Replaces it for the whole process (tests); none restores the default.
void set_bake_cache(std::optional<BakeCache> cache);

}  // namespace tavik::mlt_engine::compiler::html_graphics
