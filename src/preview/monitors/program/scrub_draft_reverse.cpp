// The reverse presenter's thread: it paints frames out of the lane's frame
// memory at the pace of the playback clock while the draft follower fills
// that memory with windows decoded below the playhead.

#include "preview/monitors/program/scrub_draft_reverse.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <pthread.h>

#include "preview/monitors/program/scrub_draft.hpp"
#include "preview/scheduler.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::scrub_draft::reverse {

namespace {

// A frame of the memory serves a source time at most this many frame
// durations above it.
constexpr double kFramesBelow = 3;

bool reverse_playback(const tavik::preview::PreviewMode& mode) { return mode.is_playback() && mode.rate < 0; }

std::uint64_t micros_of(double seconds) {
    const double us = std::round(seconds * 1'000'000.0);
    if (!(us > 0)) return 0;
    if (us >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(us);
}

}  // namespace

void ReverseViewCell::set(ReverseView view) {
    std::lock_guard lock(mutex_);
    view_ = std::move(view);
}

std::optional<ReverseView> ReverseViewCell::get() const {
    std::lock_guard lock(mutex_);
    return view_;
}

double PresenterClock::time_at(const FollowTarget& target, Clock::time_point now, double rate) {
    if (!generation_ || *generation_ != target.generation) {
        generation_ = target.generation;
        anchor_time_ = target.target_time;
        anchor_at_ = now;
        return target.target_time;
    }
    // Between two targets the clock runs on, but never far past the last
    // target: a stalled page must not make the picture run away.
    const double elapsed = std::chrono::duration<double>(now - anchor_at_).count();
    return anchor_time_ + std::min(elapsed, kMaxExtrapolation) * rate;
}

bool present_once(const PresenterServices& services, PresenterClock& clock,
                  std::optional<std::uint64_t>& last_painted_pts) {
    const tavik::preview::PreviewMode mode = services.scheduler->current_mode();
    if (!reverse_playback(mode)) return false;
    const SharedFollowTarget target =
        services.follow->with([](FollowCell::Shared& shared) { return shared.target; });
    const std::optional<ReverseView> view = services.view ? services.view->get() : std::nullopt;
    if (!target || !view) return true;

    const double t = clock.time_at(*target, services.now(), mode.rate);
    const double source = view->source_anchor + (t - view->timeline_anchor) * view->speed;
    if (!std::isfinite(source)) return true;
    const auto found = view->memory.frame_under(micros_of(source), target->lane_width, target->lane_height,
                                                view->frame_duration_us, kFramesBelow);
    if (!found || (last_painted_pts && found->first == *last_painted_pts)) return true;

    FollowPaint paint;
    paint.request_id = target->request_id;
    paint.paint_token = target->paint_token;
    paint.playback_epoch = target->playback_epoch;
    paint.sequence_revision = target->sequence_revision;
    paint.cache_epoch = target->cache_epoch;
    paint.fit = fit_for(found->second->width, found->second->height, target->output_width, target->output_height);
    paint.frame = found->second;
    paint.grade = view->grade;
    paint.time = t;
    if (services.paint && services.paint(paint)) {
        last_painted_pts = found->first;
        if (services.painted) services.painted(*target, t, "lane_reverse");
        if (services.diagnostic) services.diagnostic(fmt::format("[follow] j_present pts={} t={:.3f}\n", found->first, t));
    }
    return true;
}

void run_presenter(const PresenterServices& services) {
    PresenterClock clock;
    std::optional<std::uint64_t> last_painted;
    while (!services.stop->load(std::memory_order_acquire)) {
        if (!present_once(services, clock, last_painted)) return;
        services.sleep(kPoll);
    }
}

std::unique_ptr<Presenter> Presenter::spawn(PresenterServices services, std::string* error) {
    std::unique_ptr<Presenter> presenter(new Presenter());
    if (!services.stop) services.stop = std::make_shared<std::atomic<bool>>(false);
    presenter->stop_ = services.stop;
    presenter->view_ = services.view;
    try {
        presenter->thread_ = std::thread([services = std::move(services)] {
            pthread_setname_np(pthread_self(), std::string(kThreadName).c_str());
            run_presenter(services);
        });
    } catch (const std::exception& failure) {
        if (error != nullptr) *error = failure.what();
        return nullptr;
    }
    return presenter;
}

void Presenter::stop() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

Presenter::~Presenter() { stop(); }

}  // namespace tavik::commands::metal_preview::program::scrub_draft::reverse
