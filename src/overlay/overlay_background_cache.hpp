#pragma once
// In memory, the last few opened background media items and the last few
// rendered background frames of overlay composites, keyed by the background
// file's identity. Each list keeps at most 4 entries, so that a handful of
// full-size frames is the most that stays in memory; a changed file (new
// modification time or length) simply stops matching and its entries age
// out.
//
// Nothing is computed under the cache's lock: a caller looks up, computes on
// a miss and then stores. Two callers that miss on one key both compute and
// both store; the list may then hold the key twice, and a lookup finds the
// older entry.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "types/media.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::overlay_background_cache {

// The identity of a background file in the lists.
struct FileStamp {
    std::filesystem::path path;  // as given
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> modified;
    std::uint64_t length = 0;

    // Follows symbolic links; none when the metadata cannot be read.
    static std::optional<FileStamp> of(const std::filesystem::path& path);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A background opened as a media item, with whether it is a still image.
struct ProbedBackground {
    types::MediaItem media;
    bool still_image = false;
};

// One rendered frame of a background file.
struct FrameKey {
    FileStamp file;
    std::uint32_t frame = 0;
    friend bool operator==(const FrameKey&, const FrameKey&) = default;
};
using SharedFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

inline constexpr std::size_t kRememberedEntries = 4;

class BackgroundCache {
public:
    BackgroundCache() = default;
    BackgroundCache(const BackgroundCache&) = delete;
    BackgroundCache& operator=(const BackgroundCache&) = delete;

    // The one cache of the process.
    static BackgroundCache& instance();

    // A copy of the remembered value, which becomes the newest entry; none
    // on a miss.
    std::optional<ProbedBackground> remembered(const FileStamp& key);
    std::optional<SharedFrame> remembered(const FrameKey& key);

    // Appends as the newest entry and drops the oldest beyond 4.
    void remember(FileStamp key, ProbedBackground value);
    void remember(FrameKey key, SharedFrame value);

    // The keys from oldest to newest (for tests).
    std::deque<FrameKey> frame_keys();

private:
    template <class K, class V>
    using List = std::deque<std::pair<K, V>>;

    template <class K, class V>
    std::optional<V> lookup(List<K, V>& list, const K& key);
    template <class K, class V>
    void store(List<K, V>& list, K key, V value);

    std::mutex mutex_;
    // Set when a holder left by an exception: the lists may be half-changed,
    // so the cache is bypassed from then on.
    bool poisoned_ = false;
    List<FileStamp, ProbedBackground> probes_;
    List<FrameKey, SharedFrame> frames_;
};

}  // namespace tavik::overlay_background_cache
