#pragma once
// The time base of a running program playback and the cell that holds it.
// Starts write the anchor and wake the playback thread; the thread copies
// it once per tick and changes it only through its own few operations.
// A holder that failed leaves the cell poisoned: every later operation
// answers as if no anchor were there.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavik::preview {

struct TimelinePlaybackAnchor {
    std::optional<std::uint64_t> revision;
    std::optional<std::uint64_t> start_token;
    std::array<std::uint8_t, 16> request_id{};
    std::optional<double> presented_secs;
    std::string sequence_id;
    std::optional<float> compare_split;
    std::chrono::steady_clock::time_point started_at{};
    std::optional<std::chrono::steady_clock::time_point> stalled_at;
    double start_secs = 0;
    double rate = 1;
    std::uint64_t mode_epoch = 0;
    bool audio_clock = false;
    bool proxy = false;
    bool effects = true;
    bool pre_grade = false;
    std::uint8_t preview_divisor = 1;

    // Identity of an anchor: a shift or a newer start changes it.
    bool same_identity(const TimelinePlaybackAnchor& other) const {
        return started_at == other.started_at && mode_epoch == other.mode_epoch;
    }
    // The effects flag given to the program audio: a compare view needs them.
    bool audio_effects() const { return effects || compare_split.has_value(); }
};

class TimelinePlaybackAnchorCell {
public:
    static constexpr const char* kLockName = "timeline playback anchor lock";

    // The lock for a caller that decides and may wait; check `poisoned`
    // while holding it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    bool poisoned(const std::unique_lock<std::mutex>&) const { return poisoned_; }
    std::optional<TimelinePlaybackAnchor>& value(const std::unique_lock<std::mutex>&) { return anchor_; }
    // Waits for a notification (no time limit); spurious wakes return too.
    void wait(std::unique_lock<std::mutex>& held) { changed_.wait(held); }
    void notify_one() { changed_.notify_one(); }

    // Runs `work` on the anchor under the lock; false when poisoned. A
    // `work` that throws poisons the cell.
    template <class Work>
    bool with(Work&& work) {
        std::unique_lock held(mutex_);
        if (poisoned_) return false;
        try {
            work(anchor_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

    // A copy of the anchor; none when absent or poisoned.
    std::optional<TimelinePlaybackAnchor> copy() {
        std::optional<TimelinePlaybackAnchor> out;
        with([&](std::optional<TimelinePlaybackAnchor>& anchor) { out = anchor; });
        return out;
    }

    // What a holder that failed leaves behind (tests).
    void poison_for_test() {
        std::unique_lock held(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TimelinePlaybackAnchor> anchor_;  // guarded by mutex_
    bool poisoned_ = false;                         // guarded by mutex_
};

}  // namespace tavik::preview
