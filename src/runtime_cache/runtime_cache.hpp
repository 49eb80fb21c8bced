#pragma once
// The process-wide runtime cache: the folder tree where rendered frames and
// baked graphics live, which can always be made again. It owns where that
// tree lives (a location the user may choose, the default beside the user's
// cache folder, a fallback to it whenever the chosen one is unusable), the
// user's preferences, the measuring of the cache and its maintenance.
//
// Users of the cache follow its location and its maintenance through two
// generations: a changed location generation means the folders moved, a
// changed sweep generation means a sweep removed files from them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime_cache/cache_error.hpp"
#include "runtime_cache/location.hpp"
#include "runtime_cache/preferences.hpp"
#include "runtime_cache/snapshot.hpp"
#include "runtime_cache/sweep.hpp"

namespace tavik::runtime_cache {

class RuntimeCache {
public:
    // Where a cache's default root, legacy folders and volume mounts lie;
    // the process's instance uses the user's folders, tests their own.
    struct Places {
        std::filesystem::path default_root;
        LegacyFolders legacy;
        std::vector<VolumeBase> volumes;
    };
    static Places places_for(std::filesystem::path default_root);

    // Reads the preferences file when one is given (the defaults on any
    // failure), then selects the active location.
    static std::shared_ptr<RuntimeCache> create(std::optional<std::filesystem::path> preferences_file,
                                                Places places);
    RuntimeCache(const RuntimeCache&) = delete;
    RuntimeCache& operator=(const RuntimeCache&) = delete;

    // Replaces the preferences with the file's (defaults on any failure) and
    // remembers the file for later saves; then selects the location again.
    void load_preferences_file(const std::filesystem::path& file);

    // The configured location, the default one, then the previous ones,
    // without repeats.
    std::vector<std::filesystem::path> roots() const;
    std::filesystem::path active_root() const;
    const std::filesystem::path& default_root() const { return places_.default_root; }
    // active/frames/<version>/frames-v3; empty when there is no root at all.
    std::filesystem::path frame_root() const;
    CachePreferences preferences() const;
    // What of `maxBytes` the frame cache may use beside the graphics.
    std::uint64_t frame_budget() const;
    // A write under `path` failed: under the active root, the default root
    // becomes active until the next `refresh_location`.
    void write_failed(const std::filesystem::path& path);
    void refresh_location();

    CacheResult<CacheSnapshot> snapshot_with(std::uint64_t removed_bytes, std::uint64_t cleanup_errors);
    CacheResult<CacheSnapshot> update(CachePreferences preferences, bool clear_previous);
    CacheResult<CacheSnapshot> maintain(bool force);

    std::uint64_t location_generation() const { return location_generation_.load(std::memory_order_acquire); }
    std::uint64_t sweep_generation() const { return sweep_generation_.load(std::memory_order_acquire); }

    // Seams for tests of the cache's users: an active root set directly (an
    // empty path restores the default), and a sweep reported.
    void set_active_root(const std::filesystem::path& root);
    void note_sweep();

private:
    explicit RuntimeCache(Places places);
    std::filesystem::path probe_candidate() const;

    const Places places_;
    mutable std::mutex active_lock_;
    std::filesystem::path active_;  // guarded by active_lock_
    mutable std::mutex preferences_lock_;
    CachePreferences preferences_;  // guarded by preferences_lock_
    mutable std::mutex config_lock_;
    std::optional<std::filesystem::path> config_path_;  // guarded by config_lock_
    std::mutex operation_lock_;  // serialises update and maintain
    std::atomic<std::uint64_t> sweep_generation_{0};
    std::atomic<std::uint64_t> graphics_bytes_{0};
    std::atomic<std::uint64_t> location_generation_{0};
};

// The one cache of the process, created on first use with the default
// location and preferences; never replaced.
std::shared_ptr<RuntimeCache> instance();

// The process instance's values, for users that need only one of them.
std::filesystem::path frame_root();
std::uint64_t preferred_max_bytes();
std::uint64_t frame_budget();
void write_failed(const std::filesystem::path& path);
std::uint64_t location_generation();
std::uint64_t sweep_generation();
void set_active_root(const std::filesystem::path& root);
void note_sweep();

}  // namespace tavik::runtime_cache
