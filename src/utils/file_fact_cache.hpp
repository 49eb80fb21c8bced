#pragma once
// One yes-or-no fact about each of a process's media files (whether its
// container seeks by index, whether its video is all keyframes …), worked
// out once per file and kept while the file's size and modification time
// stay the same. The bound keeps a long-running process from holding every
// file it ever saw.
//
//   static utils::FileFactCache cache;
//   const bool indexed = cache.get(path, probe);   // probe(path) on a miss

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavik::utils {

class FileFactCache {
public:
    explicit FileFactCache(std::size_t max_paths = 4096) : max_paths_(max_paths) {}

    // The kept answer, else `probe`'s (run outside the lock), kept; false,
    // unprobed, for a path that is not a regular file.
    bool get(const std::filesystem::path& path, const std::function<bool(const std::filesystem::path&)>& probe);

private:
    struct Entry {
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
        bool fact = false;
    };
    std::size_t max_paths_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace tavik::utils
