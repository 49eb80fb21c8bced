// The draft follower's worker: one run holds the playback lane's lock and
// steps the lane towards the current follow target, painting the frames on
// the way and the target's own frame, until the target goes stale, the mode
// moves on or the lane cannot serve the source.

#include <cmath>
#include <fmt/format.h>
#include <optional>

#include "preview/monitors/program/scrub_draft.hpp"
#include "preview/scheduler.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::scrub_draft {

namespace {

using tavik::preview::PreviewMode;
using Kind = hw_lane::FollowStep::Kind;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::scrub_draft";
// Once the target's own frame is painted the worker idles this long.
constexpr std::chrono::milliseconds kIdleAfterPresent{300};
// A target the lane never reaches is given up after this.
constexpr std::chrono::seconds kGiveUp{3};
// While a scrub target is this fresh the lane paces its path frames.
constexpr std::chrono::milliseconds kPacedAge{100};
constexpr std::chrono::milliseconds kPaceInterval{30};
constexpr std::chrono::milliseconds kIdleSleep{3};
// What the lane's frame memory keeps once the follower stops.
constexpr std::uint64_t kTrimBytes = 134217728;

bool reverse_playback(const PreviewMode& mode) { return mode.is_playback() && mode.rate < 0; }

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The loop's own variables, kept between passes.
struct Walk {
    bool forward = true;
    bool first_pass = true;
    double previous_time = 0;
    std::optional<double> anchor;
    bool anchor_marked = false;
    std::optional<Clock::time_point> last_paint;
    std::optional<std::uint64_t> last_pts;
    bool painted_anything = false;
    std::optional<std::uint64_t> painted_generation;
    std::uint64_t steps_since = 0;
    std::unique_ptr<reverse::Presenter> presenter;
    bool presenter_tried = false;  // once per run, even when it did not start
    std::shared_ptr<reverse::ReverseViewCell> view;
};

class Follower {
public:
    explicit Follower(const FollowerServices& services) : s_(services) {}

    void run(hw_lane::HwPlaybackLane& lane) {
        walk_.forward = !reverse_playback(s_.scheduler->current_mode());
        while (pass(lane)) {
        }
        if (walk_.presenter) walk_.presenter->stop();
    }

private:
    void diag(const std::string& line) const {
        if (s_.diagnostic) s_.diagnostic(line);
    }
    void trace(const std::string& line) const {
        if (s_.trace) s_.trace(line);
    }

    SharedFollowTarget current() const {
        return s_.follow->with([](FollowCell::Shared& shared) { return shared.target; });
    }

    // Back in Scrub mode with no new request, the target keeps following
    // under the scheduler's new playback epoch.
    SharedFollowTarget restamped(SharedFollowTarget target) const {
        const std::uint64_t epoch = s_.scheduler->mode_epoch.load(std::memory_order_seq_cst);
        if (s_.scheduler->current_mode().tag != PreviewMode::Tag::Scrub || epoch == target->playback_epoch ||
            s_.scheduler->latest_generation.load(std::memory_order_seq_cst) != target->request_id) {
            return target;
        }
        auto copy = std::make_shared<FollowTarget>(*target);
        copy->playback_epoch = epoch;
        SharedFollowTarget shared_copy = copy;
        s_.follow->with([&](FollowCell::Shared& shared) {
            if (shared.target && shared.target->generation == target->generation) shared.target = shared_copy;
        });
        return shared_copy;
    }

    void note_paint(const FollowTarget& target, double time, std::string_view label, std::uint64_t pts) {
        const Clock::time_point now = s_.now();
        walk_.last_paint = now;
        walk_.last_pts = pts;
        walk_.painted_anything = true;
        walk_.steps_since = 0;
        s_.follow->with([&](FollowCell::Shared& shared) { shared.last_paint = now; });
        if (s_.painted) s_.painted(target, time, label);
    }

    FollowPaint present_paint(const FollowTarget& target, LaneFrame frame, Grade grade) const {
        FollowPaint paint;
        paint.request_id = target.request_id;
        paint.paint_token = target.paint_token;
        paint.playback_epoch = target.playback_epoch;
        paint.sequence_revision = target.sequence_revision;
        paint.cache_epoch = target.cache_epoch;
        paint.fit = fit_for(frame->width, frame->height, target.output_width, target.output_height);
        paint.frame = std::move(frame);
        paint.grade = std::move(grade);
        paint.time = target.target_time;
        return paint;
    }

    // Copies the lane's mapping and memory for the reverse presenter.
    void share_view(const hw_lane::HwPlaybackLane& lane) {
        if (!walk_.presenter_tried) {
            walk_.presenter_tried = true;
            walk_.view = std::make_shared<reverse::ReverseViewCell>();
            reverse::PresenterServices services;
            services.scheduler = s_.scheduler;
            services.follow = s_.follow;
            services.view = walk_.view;
            services.stop = std::make_shared<std::atomic<bool>>(false);
            services.paint = s_.paint;
            services.painted = s_.painted;
            services.now = s_.now;
            services.sleep = s_.sleep;
            services.diagnostic = s_.diagnostic;
            if (s_.start_presenter) walk_.presenter = s_.start_presenter(std::move(services));
            // Without it the worker paints the frames itself.
            if (!walk_.presenter) walk_.view.reset();
        }
        if (!walk_.presenter || !lane.source || !lane.decoder) return;
        walk_.view->set(reverse::ReverseView{lane.decoder->memory, lane.source->clip_start, lane.source->source_offset,
                                             lane.source->speed, lane.source->frame_duration, lane.grade});
    }

    std::string end_mode_line(bool mode_current, double age_ms) const {
        return fmt::format("[follow] end mode_current={} idle_ms={:.0f} at_ms={:.0f}\n", mode_current, age_ms,
                           diag_ms());
    }

    bool pass(hw_lane::HwPlaybackLane& lane) {
        SharedFollowTarget target = current();
        if (!target) return false;
        target = restamped(std::move(target));
        const PreviewMode mode = s_.scheduler->current_mode();
        const bool scrub = mode.tag == PreviewMode::Tag::Scrub;
        const Clock::time_point now = s_.now();
        const auto age = now - target->armed_at;
        const double age_ms = ms_between(target->armed_at, now);
        const bool mode_current = s_.scheduler->mode_epoch.load(std::memory_order_seq_cst) == target->playback_epoch;
        if (!mode_current) {
            diag(end_mode_line(false, age_ms));
            return false;
        }
        if (age > kIdleAfterPresent) {
            const bool presented = walk_.painted_generation == target->generation;
            if (presented || age > kGiveUp) {
                diag(end_mode_line(true, age_ms));
                return false;
            }
        }

        if (!walk_.first_pass && target->target_time != walk_.previous_time) {
            const bool forward = target->target_time > walk_.previous_time;
            if (forward != walk_.forward) {
                walk_.anchor = walk_.previous_time;
                walk_.anchor_marked = true;
            }
            walk_.forward = forward;
        } else if (scrub && !walk_.anchor_marked) {
            walk_.anchor = target->target_time;
        }
        if (scrub) walk_.anchor_marked = true;
        walk_.first_pass = false;
        walk_.previous_time = target->target_time;

        int step_mode = 2;
        if (scrub && walk_.anchor_marked && age <= kPacedAge) {
            step_mode = !walk_.last_paint || now - *walk_.last_paint >= kPaceInterval ? 1 : 0;
        }

        if (reverse_playback(mode)) share_view(lane);

        hw_lane::FollowRequest request;
        request.sequence_id = target->sequence_id;
        request.revision = target->lane_version;
        request.capture = target->lane_flag;
        request.time = target->target_time;
        request.width = target->lane_width;
        request.height = target->lane_height;
        request.forward = walk_.forward;
        if (walk_.painted_anything) request.last_shown = walk_.last_pts;
        if (walk_.anchor) request.origin = hw_lane::FollowOrigin{*walk_.anchor, walk_.forward, step_mode != 0};
        request.back_scrub = scrub;

        const Clock::time_point step_start = s_.now();
        hw_lane::FollowStep step = s_.step(lane, request);
        const double step_ms = ms_between(step_start, s_.now());
        const double since_last_ms = walk_.last_paint ? ms_between(*walk_.last_paint, s_.now()) : 0.0;

        switch (step.kind) {
            case Kind::Frame: return on_present(lane, *target, std::move(step), step_mode, step_ms, since_last_ms);
            case Kind::Progress: return on_path(lane, *target, std::move(step), since_last_ms);
            case Kind::Stepped:
                ++walk_.steps_since;
                trace(fmt::format("[follow] trace at_ms={:.0f} walking target={:.3f} forward={} step_ms={:.1f} {}\n",
                                  diag_ms(), target->target_time, walk_.forward, step_ms, lane.trace_state()));
                return true;
            case Kind::Idle:
                trace(fmt::format("[follow] trace at_ms={:.0f} idle target={:.3f} forward={} {}\n", diag_ms(),
                                  target->target_time, walk_.forward, lane.trace_state()));
                s_.sleep(kIdleSleep);
                return true;
            case Kind::Unavailable: break;
        }
        diag(fmt::format("[follow] end not_eligible at_ms={:.0f} {}\n", diag_ms(), lane.trace_state()));
        return false;
    }

    bool on_present(const hw_lane::HwPlaybackLane& lane, const FollowTarget& target, hw_lane::FollowStep step,
                    int step_mode, double decode_ms, double since_last_ms) {
        if (walk_.presenter) {
            // The presenter paints what the lane decoded.
            walk_.last_pts = step.pts;
            walk_.painted_anything = true;
            return true;
        }
        const Clock::time_point paint_start = s_.now();
        bool painted = s_.paint && step.frame && s_.paint(present_paint(target, step.frame, lane.grade));
        if (!painted && step_mode != 2 && step.frame &&
            !(walk_.painted_anything && walk_.last_pts && step.pts <= *walk_.last_pts)) {
            painted = paint_path_frame(s_, target, step.frame, lane.grade, target.target_time);
        }
        const double paint_ms = ms_between(paint_start, s_.now());
        if (painted) {
            walk_.painted_generation = target.generation;
            const std::uint64_t steps = walk_.steps_since;
            note_paint(target, target.target_time, "lane_follow", step.pts);
            walk_.steps_since = steps;
        }
        const std::string source = lane.decoder && lane.decoder->last ? std::to_string(*lane.decoder->last) : "None";
        diag(fmt::format("[follow] present at_ms={:.0f} pts={} target={:.3f} src={} decode_ms={:.1f} paint_ms={:.1f} "
                         "painted={} steps_since={} since_last_ms={:.0f}\n",
                         diag_ms(), step.pts, target.target_time, source, decode_ms, paint_ms, painted,
                         walk_.steps_since, since_last_ms));
        if (painted) walk_.steps_since = 0;
        if (!painted && superseded_for_good(s_, target)) {
            diag(fmt::format("[follow] end superseded_present at_ms={:.0f}\n", diag_ms()));
            return false;
        }
        return true;
    }

    bool on_path(const hw_lane::HwPlaybackLane& lane, const FollowTarget& target, hw_lane::FollowStep step,
                 double since_last_ms) {
        double time = target.target_time;
        if (lane.source && lane.source->speed != 0) {
            time = lane.source->clip_start +
                   (static_cast<double>(step.pts) / 1'000'000.0 - lane.source->source_offset) / lane.source->speed;
        }
        const bool painted = paint_path_frame(s_, target, step.frame, lane.grade, time);
        const std::uint64_t steps = walk_.steps_since;
        if (painted) note_paint(target, time, "lane_follow_path", step.pts);
        diag(fmt::format("[follow] path at_ms={:.0f} pts={} time={:.3f} target={:.3f} painted={} steps_since={} "
                         "since_last_ms={:.0f}\n",
                         diag_ms(), step.pts, time, target.target_time, painted, steps, since_last_ms));
        if (!painted && superseded_for_good(s_, target)) {
            diag(fmt::format("[follow] end superseded_path at_ms={:.0f}\n", diag_ms()));
            return false;
        }
        return true;
    }

    const FollowerServices& s_;
    Walk walk_;
};

}  // namespace

void run_follower_with(const FollowerServices& services) {
    std::optional<mlt::ForegroundRenderHold> hold;
    if (services.gates != nullptr) hold.emplace(*services.gates);
    {
        hw_lane::LaneCell::Held lane = services.lane->lock();
        Follower(services).run(*lane);
    }
    // Taken again only to trim: the playback engine may use the lane now.
    hw_lane::LaneCell::Held lane = services.lane->lock();
    if (lane->decoder) {
        const std::uint64_t position = lane->source && lane->decoder->last ? *lane->decoder->last : 0;
        lane->decoder->memory.trim_to(kTrimBytes, position);
    }
}

void run_follower(platform::AppHandle& app) {
    std::optional<FollowerServices> services = app_follower_services(app);
    if (!services) {
        log::warn(kLogTarget, "draft follower started without a Program monitor");
        return;
    }
    run_follower_with(*services);
}

}  // namespace tavik::commands::metal_preview::program::scrub_draft
