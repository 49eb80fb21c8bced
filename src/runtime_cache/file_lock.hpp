#pragma once
// The advisory whole-file locks (flock) the cache's folders are guarded by.

#include <filesystem>

#include "runtime_cache/cache_error.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::runtime_cache {

// Opens `file` for reading and writing, creating it 0600 when missing.
CacheResult<utils::UniqueFd> open_lock_file(const std::filesystem::path& file);
// A non-blocking exclusive lock: false when another holder has the file.
CacheResult<bool> try_lock_exclusive(int fd, const std::filesystem::path& file);
// A shared lock, waiting while an exclusive holder has the file.
CacheResult<void> lock_shared(int fd, const std::filesystem::path& file);

}  // namespace tavik::runtime_cache
