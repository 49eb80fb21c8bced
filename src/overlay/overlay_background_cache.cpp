#include "overlay_background_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

namespace tavik::overlay_background_cache {

namespace {

// Holds the cache's mutex; marks the cache poisoned when its holder leaves
// by an exception (a failed copy of a media item while the lists change).
class Held {
public:
    Held(std::mutex& mutex, bool& poisoned)
        : lock_(mutex), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
    ~Held() {
        if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    bool& poisoned_;
    int exceptions_;
};

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.path = path;
    stamp.modified = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    stamp.length = static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

BackgroundCache& BackgroundCache::instance() {
    static BackgroundCache* cache = new BackgroundCache();  // lives for the process
    return *cache;
}

template <class K, class V>
std::optional<V> BackgroundCache::lookup(List<K, V>& list, const K& key) {
    Held held(mutex_, poisoned_);
    if (poisoned_) return std::nullopt;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == list.end()) return std::nullopt;
    std::optional<V> copy = it->second;
    if (std::next(it) != list.end()) {
        auto entry = std::move(*it);
        list.erase(it);
        list.push_back(std::move(entry));
    }
    return copy;
}

template <class K, class V>
void BackgroundCache::store(List<K, V>& list, K key, V value) {
    Held held(mutex_, poisoned_);
    if (poisoned_) return;
    list.emplace_back(std::move(key), std::move(value));
    while (list.size() > kRememberedEntries) list.pop_front();
}

std::optional<ProbedBackground> BackgroundCache::remembered(const FileStamp& key) { return lookup(probes_, key); }

std::optional<SharedFrame> BackgroundCache::remembered(const FrameKey& key) { return lookup(frames_, key); }

void BackgroundCache::remember(FileStamp key, ProbedBackground value) {
    store(probes_, std::move(key), std::move(value));
}

void BackgroundCache::remember(FrameKey key, SharedFrame value) { store(frames_, std::move(key), std::move(value)); }

std::deque<FrameKey> BackgroundCache::frame_keys() {
    Held held(mutex_, poisoned_);
    std::deque<FrameKey> keys;
    for (const auto& entry : frames_) keys.push_back(entry.first);
    return keys;
}

}  // namespace tavik::overlay_background_cache
