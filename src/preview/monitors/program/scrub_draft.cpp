// The draft follower's shared state and the calls the MLT scrub path makes:
// whether the lane can serve a request, aiming the follower, and starting
// the one worker.

#include "preview/monitors/program/scrub_draft.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <cstdlib>
#include <cstring>

#include "mlt_engine/raw_lane.hpp"
#include "mlt_engine/keyframe_lookup.hpp"
#include "platform/app_handle.hpp"
#include "preview/scheduler.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::scrub_draft {

FollowCell FOLLOW;

namespace {

// Past this age a target whose frame stays out of reach is given up.
constexpr std::chrono::milliseconds kFreshTarget{100};

}  // namespace

bool lane_follows(platform::AppHandle& app, const scrub_fast::ScrubInputView& input, bool proxy_mode, double time) {
    const auto sequence = std::find_if(input.sequences.begin(), input.sequences.end(),
                                       [&](const types::Sequence& s) { return s.id == input.sequence_id; });
    if (sequence == input.sequences.end()) return false;
    const std::shared_ptr<mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    if (!runtime) return false;
    const std::shared_ptr<const mlt::MltRuntime> probe = runtime;
    const auto services = mlt_engine::raw_draft_services(
        [probe](const std::string& path) { return mlt_engine::lookup_or_build_keyframes(probe, path); });
    return mlt_engine::raw_draft_for(*sequence, input.media_items, proxy_mode, services, time).has_value();
}

bool arm_follower_in(FollowCell& cell, FollowTarget target, Clock::time_point now) {
    return cell.with([&](FollowCell::Shared& shared) {
        target.generation = ++shared.generation;
        shared.target = std::make_shared<const FollowTarget>(std::move(target));
        return shared.running || (shared.last_paint && now - *shared.last_paint < kRecentPaint);
    });
}

bool arm_follower(FollowTarget target) { return arm_follower_in(FOLLOW, std::move(target), Clock::now()); }

void spawn_follower_if_idle(platform::AppHandle& app) {
    const bool start = FOLLOW.with([](FollowCell::Shared& shared) {
        if (shared.running) return false;
        shared.running = true;
        return true;
    });
    if (!start) return;
    platform::AppHandle* handle = &app;
    asio::post(runtime::blocking_pool(), [handle] {
        // The running mark is cleared however the worker leaves.
        struct Clear {
            ~Clear() {
                FOLLOW.with([](FollowCell::Shared& shared) { shared.running = false; });
            }
        } clear;
        run_follower(*handle);
    });
}

bool superseded_for_good(const FollowerServices& services, const FollowTarget& target) {
    if (services.scheduler->latest_generation.load(std::memory_order_seq_cst) == target.request_id) return false;
    if (services.now() - target.armed_at <= kFreshTarget) return false;
    return services.follow->with([&](FollowCell::Shared& shared) {
        return shared.target && shared.target->generation == target.generation;
    });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_for(std::uint32_t frame_width,
                                                                std::uint32_t frame_height,
                                                                std::uint32_t output_width,
                                                                std::uint32_t output_height) {
    if (frame_width == 0 || frame_height == 0 || output_width == 0 || output_height == 0) return std::nullopt;
    const auto out_h = static_cast<std::uint64_t>(output_height);
    const auto out_w = static_cast<std::uint64_t>(output_width);
    if (out_h * frame_width == out_w * frame_height) return std::nullopt;
    return std::pair{output_width, output_height};
}

bool paint_path_frame(const FollowerServices& services, const FollowTarget& target, LaneFrame frame, Grade grade,
                      double time) {
    if (!frame || !services.paint) return false;
    // A frame decoded for an older target paints with the newest target's
    // tokens: it is on the way to where the user is now.
    FollowPaint paint = services.follow->with([&](FollowCell::Shared& shared) {
        const FollowTarget& current = shared.target ? *shared.target : target;
        FollowPaint p;
        p.request_id = current.request_id;
        p.playback_epoch = current.playback_epoch;
        p.sequence_revision = current.sequence_revision;
        p.cache_epoch = current.cache_epoch;
        return p;
    });
    paint.fit = fit_for(frame->width, frame->height, target.output_width, target.output_height);
    paint.frame = std::move(frame);
    paint.grade = std::move(grade);
    paint.time = time;
    return services.paint(paint);
}

double diag_ms() {
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool follow_trace_value_enabled(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool follow_trace_enabled() {
    static const bool enabled = follow_trace_value_enabled(std::getenv("TAVIK_FOLLOW_TRACE"));
    return enabled;
}

}  // namespace tavik::commands::metal_preview::program::scrub_draft
