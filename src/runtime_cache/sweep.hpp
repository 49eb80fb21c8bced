#pragma once
// What in the runtime cache may be removed, and removing it. Everything is
// read from the folders themselves (markers, names, advisory file locks), so
// several processes can share one cache root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_cache/cache_error.hpp"

namespace tavik::runtime_cache {

inline constexpr std::string_view kLeafMarkerName = ".tavik-mlt-frame-cache-v2";
inline constexpr std::string_view kLeafMarkerContent = "Tavik MLT frame cache v2\n";
inline constexpr std::string_view kLeafLockName = ".tavik-mlt-frame-cache.lock";
inline constexpr std::string_view kLeafLiveName = ".tavik-mlt-frame-cache.live";
inline constexpr std::string_view kRunMarkerName = ".tavik-bake-v1";
inline constexpr std::string_view kRunMarkerContent = "Tavik graphics bake v1\n";
inline constexpr std::string_view kRunLiveName = ".tavik-cache.live";
// A run whose newest file is younger than this is still being written or was
// just used again.
inline constexpr std::uint64_t kRunProtectSeconds = 120;

struct Entry {
    std::filesystem::path path;  // a frame file, or a graphic run folder
    std::uint64_t bytes = 0;
    std::uint64_t last_used = 0;  // seconds since the epoch, 0 when unknown
    bool graphic = false;
    bool is_protected = false;
    bool legacy = false;
};

// The folders of the old layout, beside the default root: graphic runs in
// "tavik_graphics_bake", frame leaves two levels below "tavik_mlt_frame_cache".
// Other running instances are found with `ps`; while one runs (or the list
// cannot be read) the old runs, which carry no leases, are all kept.
struct LegacyFolders {
    std::filesystem::path graphics_bake;
    std::filesystem::path frame_cache;
    std::filesystem::path ps_program = "/bin/ps";
};
// The legacy folders beside `default_root`.
LegacyFolders legacy_folders_beside(const std::filesystem::path& default_root);

CacheResult<std::vector<std::filesystem::path>> children(const std::filesystem::path& folder);
bool owned(const std::filesystem::path& root);
CacheResult<std::vector<std::filesystem::path>> frame_leaves(const std::filesystem::path& root);
CacheResult<std::vector<std::filesystem::path>> frame_leaves_at(const std::filesystem::path& folder);
CacheResult<std::vector<Entry>> frame_entries(std::span<const std::filesystem::path> leaves);
CacheResult<std::optional<Entry>> graphic_metadata(const std::filesystem::path& run, bool legacy);
CacheResult<std::optional<Entry>> graphic_entry(const std::filesystem::path& run, bool legacy);
CacheResult<std::vector<Entry>> scan(const std::filesystem::path& root);
CacheResult<std::vector<Entry>> legacy_entries(const LegacyFolders& folders);

// Whether a `ps -axo pid=,comm=` listing shows an instance other than `self`.
bool lists_other_instance(std::string_view listing, std::uint32_t self);
// Runs `ps`; true also when it cannot be run or fails.
bool other_instance_running(const std::filesystem::path& ps_program);

// Whole seconds since the epoch, 0 before it.
std::uint64_t now();

bool is_frame_file_name(std::string_view name);
bool is_run_file_name(std::string_view name);

struct SweepResult {
    std::uint64_t removed_bytes = 0;
    std::uint64_t failed_removals = 0;
};
CacheResult<SweepResult> sweep(std::span<const std::filesystem::path> roots, std::uint64_t max_bytes,
                               std::uint32_t unused_days, bool force, const LegacyFolders& legacy);

}  // namespace tavik::runtime_cache
