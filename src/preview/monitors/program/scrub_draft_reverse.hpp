#pragma once
// The reverse presenter: during reverse playback the draft follower decodes
// windows of frames below the playhead into the lane's frame memory, and
// this thread ("j-present") paints from that memory at the pace of the
// playback clock. It never takes the lane's lock: it reads the copy of the
// lane's mapping that the follower leaves in the view, and the memory
// through the memory's own lock.
//
//   auto view = std::make_shared<ReverseViewCell>();
//   auto presenter = Presenter::spawn(services);   // none: the thread did not start
//   view->set(ReverseView{…});                      // the follower, each pass
//   … presenter->stop();                            // joins

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"
#include "preview/monitors/program/scrub_draft_types.hpp"

namespace tavik::preview {
class PreviewScheduler;
}

namespace tavik::commands::metal_preview::program::scrub_draft::reverse {

// The lane's frame memory, time mapping, frame duration and grade, copied
// for the presenter.
struct ReverseView {
    playback::hw_lane::FrameMemory memory;
    double timeline_anchor = 0;  // seconds
    double source_anchor = 0;    // seconds
    double speed = 1;
    double frame_duration_us = 0;
    Grade grade;
};

// The view behind its own mutex, shared by the follower and the presenter.
class ReverseViewCell {
public:
    void set(ReverseView view);
    std::optional<ReverseView> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<ReverseView> view_;  // guarded by mutex_
};

// The presenter thread's name (Linux keeps the first 15 bytes).
inline constexpr std::string_view kThreadName = "j-present";
inline constexpr std::chrono::milliseconds kPoll{2};
// How far past the latest target the presenter's clock runs on.
inline constexpr double kMaxExtrapolation = 0.1;

struct PresenterServices {
    tavik::preview::PreviewScheduler* scheduler = nullptr;
    FollowCell* follow = nullptr;
    std::shared_ptr<ReverseViewCell> view;
    std::shared_ptr<std::atomic<bool>> stop;
    std::function<bool(const FollowPaint& paint)> paint;
    std::function<void(const FollowTarget& target, double time, std::string_view label)> painted;
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string& line)> diagnostic;  // null when off
};

// The presenter's clock: re-anchored whenever a new target generation is
// seen, then running at the playback rate for at most 100 ms.
class PresenterClock {
public:
    double time_at(const FollowTarget& target, Clock::time_point now, double rate);

private:
    std::optional<std::uint64_t> generation_;
    double anchor_time_ = 0;
    Clock::time_point anchor_at_;
};

// One pass of the loop: false when the loop must end (the mode left
// reverse playback).
bool present_once(const PresenterServices& services, PresenterClock& clock,
                  std::optional<std::uint64_t>& last_painted_pts);

// The loop until the stop flag is set or the mode leaves reverse playback.
void run_presenter(const PresenterServices& services);

class Presenter {
public:
    // Starts the thread; none when it cannot be started (the error text in `error`).
    static std::unique_ptr<Presenter> spawn(PresenterServices services, std::string* error = nullptr);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Raises the stop flag and waits for the thread.
    void stop();
    const std::shared_ptr<ReverseViewCell>& view() const { return view_; }

private:
    Presenter() = default;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<ReverseViewCell> view_;
    std::thread thread_;
};

}  // namespace tavik::commands::metal_preview::program::scrub_draft::reverse
