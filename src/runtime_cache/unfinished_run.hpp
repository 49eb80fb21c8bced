#pragma once
// Removing a bake folder that a crash left without its `complete` file.

#include <filesystem>

namespace tavik::runtime_cache::cleanup {

// True when `entry` had no `complete` file, held only bake files (f_<digits>.png,
// `complete`, .DS_Store, .tavik-bake-v1, .tavik-cache.live) and was removed.
// Any other folder is left alone and answers false.
bool discard_unfinished_run(const std::filesystem::path& entry);

// Whether `entry` is a real folder holding only the files named above.
bool holds_only_bake_files(const std::filesystem::path& entry);

}  // namespace tavik::runtime_cache::cleanup
