#pragma once
// Keyframe times of media files, scanned once per run on a background thread
// per file and kept in memory. Callers never wait: they get "building" and
// ask again. A failed scan (or a file without keyframes) is retried only 60
// seconds later.
//
//   auto found = KeyframeIndexCache::process().lookup_or_build(probe, path);
//   if (found.state == KeyframeLookup::State::Ready) found.index->previous_keyframe_ms(ms);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik::mlt_engine {

class KeyframeIndex {
public:
    // Sorted and without repeats; none for an empty list.
    static std::optional<KeyframeIndex> from_milliseconds(std::vector<std::uint32_t> list);

    const std::vector<std::uint32_t>& milliseconds() const { return milliseconds_; }
    // The greatest keyframe time not after `t`.
    std::optional<std::uint32_t> previous_keyframe_ms(std::uint32_t t) const;
    // The source time a draft decode should show for source time `s`: not
    // before the keyframe, and at most two frames (0.08 s without a usable
    // rate) past it.
    std::optional<double> draft_source_secs(double s, double fps) const;

private:
    explicit KeyframeIndex(std::vector<std::uint32_t> ms) : milliseconds_(std::move(ms)) {}
    std::vector<std::uint32_t> milliseconds_;
};

struct KeyframeLookup {
    enum class State : std::uint8_t { Ready, Building, Unavailable };
    State state = State::Unavailable;
    std::shared_ptr<const KeyframeIndex> index;  // Ready only
};

// Asks the render runtime for a file's keyframe times within a time limit;
// an error is its display text.
using KeyframeProbe = std::function<std::expected<std::vector<std::uint32_t>, std::string>(
    const std::filesystem::path& path, std::chrono::nanoseconds limit)>;

class KeyframeIndexCache {
public:
    explicit KeyframeIndexCache(std::chrono::nanoseconds retry_after = std::chrono::seconds(60))
        : retry_after_(retry_after) {}
    KeyframeIndexCache(const KeyframeIndexCache&) = delete;
    KeyframeIndexCache& operator=(const KeyframeIndexCache&) = delete;

    static KeyframeIndexCache& process();

    // Ready with the index, building (a scan thread was started or runs), or
    // unavailable (failed within the retry delay).
    KeyframeLookup lookup_or_build(const KeyframeProbe& probe, const std::filesystem::path& path);
    // Starts builds for the paths; the answers are dropped.
    void warm(const KeyframeProbe& probe, const std::vector<std::filesystem::path>& paths);

    // Waits until no build thread of this cache runs (tests and shutdown).
    void wait_for_builds() const;

private:
    struct Building {};
    struct Failed {
        std::chrono::steady_clock::time_point at;
    };
    using State = std::variant<Building, std::shared_ptr<const KeyframeIndex>, Failed>;

    void build(KeyframeProbe probe, std::filesystem::path path);

    std::chrono::nanoseconds retry_after_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::map<std::filesystem::path, State> states_;  // guarded by mutex_
    int running_ = 0;                                // guarded by mutex_
};

}  // namespace tavik::mlt_engine
