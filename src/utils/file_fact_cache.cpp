#include "utils/file_fact_cache.hpp"

#include <sys/stat.h>

namespace tavik::utils {

bool FileFactCache::get(const std::filesystem::path& path,
                        const std::function<bool(const std::filesystem::path&)>& probe) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Entry now{static_cast<std::int64_t>(st.st_size),
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, false};
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = entries_.find(path.native());
            it != entries_.end() && it->second.size == now.size && it->second.mtime_ns == now.mtime_ns) {
            return it->second.fact;
        }
    }
    now.fact = probe(path);
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= max_paths_) entries_.clear();
    entries_.insert_or_assign(path.native(), now);
    return now.fact;
}

}  // namespace tavik::utils
