#pragma once
// The process-wide runtime cache: where rendered frames and other
// regenerable data live on disk. Users of the cache follow its location and
// its maintenance through two generations: a changed location generation
// means the folders moved, a changed sweep generation means a maintenance
// pass changed what is in them.

#include <cstdint>
#include <filesystem>

namespace tavik::runtime_cache {

// The default cache budget when the user has set none (10 GiB).
inline constexpr std::uint64_t kDefaultMaxBytes = 10737418240ull;

// The folder of the frame cache for this application version: the active
// root joined with "frames", the version and "frames-v3". Empty when the
// user has no cache folder at all, and then nothing is kept on disk.
std::filesystem::path frame_root();

// The user's cache budget ("maxBytes").
std::uint64_t preferred_max_bytes();
// What of the budget the frame folder may use: the budget less what the
// cache's other contents occupy, never below 0.
std::uint64_t frame_budget();

// A write under `path` failed. When it lies under the active root, the
// cache goes back to its default root and the location generation moves;
// a path elsewhere changes nothing.
void write_failed(const std::filesystem::path& path);

std::uint64_t location_generation();
std::uint64_t sweep_generation();

// The seams the cache's relocation and maintenance report through: a new
// active root (an empty path restores the default), a maintenance pass that
// changed the folders.
void set_active_root(const std::filesystem::path& root);
void note_sweep();

}  // namespace tavik::runtime_cache
