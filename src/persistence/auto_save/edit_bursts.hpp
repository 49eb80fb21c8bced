#pragma once
// When save-on-edit saves and checkpoints: each kind of work collects edits
// into a burst that ends after a quiet time following the latest edit, but
// never later than a maximum delay after the burst's first edit.
//
//   save        1.5 s quiet, 10 s at most
//   checkpoint  80 ms quiet, 250 ms at most; 1 s after a failed one
//
//   EditBursts bursts;
//   bursts.edit(now);
//   if (bursts.save_due(now)) { bursts.close_save(); … }

#include <chrono>
#include <optional>

#include "persistence/auto_save/timer_clock.hpp"

namespace tavik::commands::auto_save {

inline constexpr std::chrono::milliseconds kSaveQuiet{1500};
inline constexpr std::chrono::milliseconds kSaveMaxDelay{10000};
inline constexpr std::chrono::milliseconds kCheckpointQuiet{80};
inline constexpr std::chrono::milliseconds kCheckpointMaxDelay{250};
inline constexpr std::chrono::milliseconds kCheckpointRetry{1000};

class EditBursts {
public:
    using TimePoint = AutoSaveClock::time_point;

    void edit(TimePoint now);

    bool save_due(TimePoint now) const { return save_deadline_ && *save_deadline_ <= now; }
    bool checkpoint_due(TimePoint now) const { return checkpoint_deadline_ && *checkpoint_deadline_ <= now; }
    // Ends the burst; the next edit opens a new one.
    void close_save();
    void close_checkpoint();
    // A failed checkpoint is tried again `kCheckpointRetry` after `now`,
    // outside any burst.
    void retry_checkpoint(TimePoint now);

    std::optional<TimePoint> save_deadline() const { return save_deadline_; }
    std::optional<TimePoint> checkpoint_deadline() const { return checkpoint_deadline_; }
    // The earlier deadline, none when neither is set.
    std::optional<TimePoint> next_deadline() const;

private:
    std::optional<TimePoint> save_burst_start_;
    std::optional<TimePoint> save_deadline_;
    std::optional<TimePoint> checkpoint_burst_start_;
    std::optional<TimePoint> checkpoint_deadline_;
};

}  // namespace tavik::commands::auto_save
