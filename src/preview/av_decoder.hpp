#pragma once
// Still-frame decoders of the preview and the frame caches they share. A
// window's playback domain keeps four decoders over two caches.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavik::preview {

// Decoded frames by key, shared by the decoders that use it.
class AvFrameCache {
public:
    void insert(std::string key, std::shared_ptr<const std::vector<std::uint8_t>> frame) {
        std::lock_guard held(mutex_);
        frames_[std::move(key)] = std::move(frame);
    }
    std::shared_ptr<const std::vector<std::uint8_t>> find(const std::string& key) {
        std::lock_guard held(mutex_);
        const auto it = frames_.find(key);
        return it == frames_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> frames_;  // guarded by mutex_
};

// A new, empty frame cache to be shared by several decoders.
inline std::shared_ptr<AvFrameCache> new_shared_frame_cache() { return std::make_shared<AvFrameCache>(); }

struct AvDecoderOptions {
    bool first = false;
    bool second = false;
};

class AvDecoder {
public:
    AvDecoder(std::shared_ptr<AvFrameCache> cache, AvDecoderOptions options)
        : cache_(std::move(cache)), options_(options) {}

    const std::shared_ptr<AvFrameCache>& frame_cache() const { return cache_; }
    AvDecoderOptions options() const { return options_; }

private:
    std::shared_ptr<AvFrameCache> cache_;
    AvDecoderOptions options_;
};

}  // namespace tavik::preview
